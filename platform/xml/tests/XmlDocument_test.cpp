/*
 * Exercises the XML document COM classes end to end: class objects and aggregation, loading text,
 * XPath selection, node text and markup, attributes, node lifetime and refused calls. Documents
 * are built through the xml_test helpers. Each check looks at the HRESULT as well as the value,
 * since S_FALSE against S_OK carries meaning (nothing found, no error). kTask and kSoap are the
 * fixtures most tests share.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "win32/comdef.h"
#include "xml_test_support.h"

using namespace xml_test;

namespace {

// Holds an attribute with references, CRLF line ends inside text, a comment and two item elements,
// so selection, text and markup can all be checked on one document.
const char16_t kTask[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    u"<script extension=\"sh\" password_80=\"a&amp;b&lt;&#x43;\">\r\n"
    u"  <scriptText>\r\n echo one\r\n echo &quot;two&quot;\r\n</scriptText>\r\n"
    u"  <items><item id=\"1\">first</item><item id=\"2\">second</item></items>\r\n"
    u"  <!-- a comment -->\r\n"
    u"</script>";

// A prefixed element nested under unprefixed ones, declaring its own namespace.
const char16_t kSoap[] =
    u"<agentXml><Service><soap><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    u"<soap:Body><Call a=\"1\">x</Call></soap:Body></soap:Envelope></soap></Service></agentXml>";

TEST(XmlDocumentTest, ClassObjectsServeTheDocumentClasses) {
    // Each of the three document CLSIDs must give a factory that creates a working document.
    for (const CLSID* clsid : {&CLSID_DOMDocument, &CLSID_DOMDocument30, &CLSID_DOMDocument60}) {
        CComPtr<IClassFactory> factory;
        factory.Attach(hl::XmlDocumentClassObject(*clsid));
        ASSERT_TRUE(factory);
        CComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&document)), S_OK);
        CComPtr<IUnknown> outer;
        outer.Attach(static_cast<IUnknown*>(document.p));
        // Attach takes no reference, so this AddRef gives outer its own; both smart pointers can
        // then release without over-releasing.
        document.p->AddRef();
        CComPtr<IUnknown> aggregated;
        // A non-null outer unknown must be refused, and the out slot left null.
        EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated.p, nullptr);
    }
    // An interface id passed as a CLSID checks that an unknown class id gives no factory.
    EXPECT_EQ(hl::XmlDocumentClassObject(IID_IXMLDOMNode), nullptr) << "no other class is served";
}

TEST(XmlDocumentTest, LoadsTextAndGivesTheDocumentElement) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(document->get_documentElement(&root), S_OK);
    CComBSTR name;
    root->get_tagName(&name);
    EXPECT_EQ(Text(name), u"script");

    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(document->get_parseError(&error), S_OK);
    LONG code = -1;
    // A good load reads as S_FALSE with code 0.
    EXPECT_EQ(error->get_errorCode(&code), S_FALSE);
    EXPECT_EQ(code, 0);

    // The parse error of a failed load, and the empty document it leaves behind.
    ASSERT_FALSE(LoadInto(document, u"<broken>"));
    CComPtr<IXMLDOMElement> none;
    // After the failed load the document has no element: S_FALSE and null.
    EXPECT_EQ(document->get_documentElement(&none), S_FALSE);
    EXPECT_EQ(none.p, nullptr);
}

struct Selection {
    const char16_t* query;
    const char16_t* text;  // null: nothing selected
};

TEST(XmlDocumentTest, SelectsSingleNodesByXPath) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    // The expected texts show the trimming. scriptText's CRLFs come back as line feeds, with its
    // leading and trailing white space gone. The attribute's references come back decoded.
    const Selection table[] = {
        {u"/script/scriptText", u"echo one\n echo \"two\""},
        {u"/script/items/item[@id='2']", u"second"},
        {u"//item[2]", u"second"},
        {u"/script/items/item", u"first"},
        {u"/script/@password_80", u"a&b<C"},
        {u"/script/missing", nullptr},
        {u"/other", nullptr},
    };
    for (const Selection& s : table) {
        CComPtr<IXMLDOMNode> node;
        const HRESULT hr = document->selectSingleNode(CComBSTR(s.query), &node);
        // A query that matches nothing gives S_FALSE and a null node, not an error.
        if (!s.text) {
            EXPECT_EQ(hr, S_FALSE) << hl::Utf16ToUtf8(s.query);
            EXPECT_EQ(node.p, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << hl::Utf16ToUtf8(s.query);
        EXPECT_EQ(TextOf(node), s.text) << hl::Utf16ToUtf8(s.query);
    }

    // Relative to an element, and over qualified names as written.
    CComPtr<IXMLDOMNode> items = Select(document, u"/script/items");
    ASSERT_TRUE(items);
    EXPECT_EQ(TextOf(Select(items, u"item[@id='1']")), u"first");
    CComPtr<IXMLDOMDocument> soap = Load(kSoap);
    // The step names soap:Envelope by its qualified name as written; prefix, base name and
    // namespace URI are then read from the node.
    CComPtr<IXMLDOMNode> envelope = Select(soap, u"/agentXml/Service/soap/soap:Envelope");
    ASSERT_TRUE(envelope);
    CComBSTR prefix, baseName, uri;
    envelope->get_prefix(&prefix);
    envelope->get_baseName(&baseName);
    envelope->get_namespaceURI(&uri);
    EXPECT_EQ(Text(prefix), u"soap");
    EXPECT_EQ(Text(baseName), u"Envelope");
    EXPECT_EQ(Text(uri), u"http://schemas.xmlsoap.org/soap/envelope/");
}

TEST(XmlDocumentTest, SelectNodesListsMatchesInDocumentOrder) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    CComPtr<IXMLDOMNodeList> list;
    // The union comes back in document order, not query order: scriptText precedes both items.
    ASSERT_EQ(document->selectNodes(CComBSTR(u"//item | //scriptText"), &list), S_OK);
    LONG length = 0;
    list->get_length(&length);
    ASSERT_EQ(length, 3);
    std::vector<std::u16string> texts;
    CComPtr<IXMLDOMNode> node;
    while (list->nextNode(&node) == S_OK) texts.push_back(TextOf(node));
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"echo one\n echo \"two\"", u"first", u"second"}));
    // Index 3 is one past the last of three nodes, giving S_FALSE.
    EXPECT_EQ(list->get_item(3, &node), S_FALSE);
}

TEST(XmlDocumentTest, InvalidXPathFailsWithTheReasonInErrorInfo) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    CComPtr<IXMLDOMNode> node;
    const HRESULT hr = document->selectSingleNode(CComBSTR(u"/script[["), &node);
    ASSERT_EQ(hr, E_FAIL);
    EXPECT_EQ(node.p, nullptr);
    // The error information reaches a caller that raises with it, as the handlers do.
    try {
        // _com_issue_errorex picks up the error information the failed call set, so the
        // description must quote the bad query.
        _com_issue_errorex(hr, document, IID_IXMLDOMDocument);
        FAIL() << "expected a COM error";
    } catch (const _com_error& e) {
        _bstr_t description(e.Description(), false);
        ASSERT_TRUE(description.length() > 0);
        EXPECT_NE(std::u16string(description).find(u"/script[["), std::u16string::npos);
    }
    // A null query is E_INVALIDARG rather than E_FAIL.
    EXPECT_EQ(document->selectSingleNode(nullptr, &node), E_INVALIDARG);
}

TEST(XmlDocumentTest, TextJoinsDescendantsAndTrimsUnlessWhiteSpaceIsPreserved) {
    const char16_t* nested = u"<a>  x <b>y<c> z </c></b> <![CDATA[ w<> ]]> <!--no--><?pi no?> </a>";
    // The expected text shows that, without preserving, the lone spaces between nodes are dropped
    // as well. The CDATA keeps its own spaces, so two spaces precede w. The comment and PI add
    // nothing.
    EXPECT_EQ(TextOf(Select(Load(nested), u"/a")), u"x y z  w<>");

    CComPtr<IXMLDOMDocument> preserving = NewDocument();
    ASSERT_EQ(preserving->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(LoadInto(preserving, nested));
    // Preserved, every text node counts: "  x " + "y" + " z " + " " + " w<> " + " " + " " gives
    // this string untrimmed.
    EXPECT_EQ(TextOf(Select(preserving, u"/a")), u"  x y z   w<>   ");

    // White space around the root element is no text at the top level, preserved or not.
    CComPtr<IXMLDOMDocument> spaced = NewDocument();
    ASSERT_EQ(spaced->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(LoadInto(spaced, u"<?xml version=\"1.0\"?>\r\n<!-- c -->\n  <a> t\n</a>\n"));
    // Only the element's own text, with its space and line feed, is kept.
    EXPECT_EQ(TextOf(Select(spaced, u"/a")), u" t\n");
    CComPtr<IXMLDOMDocument> stray = NewDocument();
    ASSERT_EQ(stray->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
    // Text other than white space before the root fails the load, even when preserving.
    EXPECT_FALSE(LoadInto(stray, u"<?xml version=\"1.0\"?>\n x <a/>"));

    // References are read, line ends normalised, and an empty element has empty text.
    EXPECT_EQ(TextOf(Select(Load(u"<a>1&amp;2&#65;&#x42;&lt;\r\n3\r4</a>"), u"/a")), u"1&2AB<\n3\n4");
    EXPECT_EQ(TextOf(Select(Load(u"<a><b/></a>"), u"/a/b")), u"");
}

TEST(XmlDocumentTest, MarkupOfNodes) {
    const std::u16string root = u"<a x=\"1 &amp; &quot;2&quot;\"><b>t&amp;&lt;</b><e/></a>";
    CComPtr<IXMLDOMDocument> document = Load(u"<?xml version=\"1.0\"?>" + root);
    EXPECT_EQ(MarkupOf(Select(document, u"/a")), root);
    EXPECT_EQ(MarkupOf(Select(document, u"/a/@x")), u"x=\"1 &amp; &quot;2&quot;\"");
    EXPECT_EQ(MarkupOf(Select(document, u"/a/b/text()")), u"t&amp;&lt;");
    // The document's markup is its declaration and root element, each followed by CRLF.
    EXPECT_EQ(MarkupOf(document), u"<?xml version=\"1.0\"?>\r\n" + root + u"\r\n");

    // Characters a parser would normalise are written as references, so the markup loads back as it was.
    const char16_t* normalised = u"<a t=\"x&#10;&#9;y\">1&#13;2<!--c--><?p d?><![CDATA[<&>]]></a>";
    // Round trip: the line feed and tab in the attribute and the CR in text are written back as
    // references, and comment, PI and CDATA as they were read.
    EXPECT_EQ(MarkupOf(Select(Load(normalised), u"/a")), normalised);

    CComPtr<IXMLDOMDocument> soap = Load(kSoap);
    // The namespace declaration is written back as an ordinary attribute in place.
    EXPECT_EQ(MarkupOf(Select(soap, u"//soap:Envelope")),
              u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              u"<soap:Body><Call a=\"1\">x</Call></soap:Body></soap:Envelope>");
}

TEST(XmlDocumentTest, AttributesArePresentOnlyWhenWritten) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(document->get_documentElement(&root), S_OK);

    VARIANT value;
    ASSERT_EQ(root->getAttribute(CComBSTR(u"password_80"), &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(Text(value.bstrVal), u"a&b<C");
    VariantClear(&value);
    // A missing attribute gives S_FALSE with a VT_NULL value.
    ASSERT_EQ(root->getAttribute(CComBSTR(u"encryption"), &value), S_FALSE);
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(root->getAttribute(nullptr, &value), E_INVALIDARG);

    CComPtr<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(root->get_attributes(&attributes), S_OK);
    LONG count = 0;
    attributes->get_length(&count);
    // Exactly the two attributes written in kTask.
    EXPECT_EQ(count, 2);
    CComPtr<IXMLDOMNode> extension;
    ASSERT_EQ(attributes->getNamedItem(CComBSTR(u"extension"), &extension), S_OK);
    DOMNodeType type = NODE_INVALID;
    extension->get_nodeType(&type);
    EXPECT_EQ(type, NODE_ATTRIBUTE);
    CComPtr<IXMLDOMAttribute> attribute;
    ASSERT_EQ(extension.QueryInterface(&attribute), S_OK);
    ASSERT_EQ(attribute->get_value(&value), S_OK);
    EXPECT_EQ(Text(value.bstrVal), u"sh");
    VariantClear(&value);
    CComPtr<IXMLDOMNode> parent;
    EXPECT_EQ(extension->get_parentNode(&parent), S_FALSE) << "an attribute is not a child";

    // A selected element answers IXMLDOMElement; a text node does not.
    CComPtr<IXMLDOMElement> element;
    // Select takes the first item; the text node under it must refuse IXMLDOMElement.
    EXPECT_EQ(Select(document, u"//item").QueryInterface(&element), S_OK);
    CComPtr<IXMLDOMElement> notElement;
    EXPECT_EQ(Select(document, u"//item/text()").QueryInterface(&notElement), E_NOINTERFACE);
}

TEST(XmlDocumentTest, NodesOutliveReloadsAndTheDocument) {
    CComPtr<IXMLDOMDocument> document = Load(kTask);
    CComPtr<IXMLDOMNode> item = Select(document, u"//item");
    ASSERT_TRUE(LoadInto(document, u"<other/>"));
    // The node keeps the tree it was selected from alive across the reload.
    EXPECT_EQ(TextOf(item), u"first");
    document.Release();
    CComPtr<IXMLDOMNode> sibling;
    ASSERT_EQ(item->get_nextSibling(&sibling), S_OK);
    EXPECT_EQ(TextOf(sibling), u"second");
    CComPtr<IXMLDOMDocument> owner;
    // The owner is the same document object, which now holds the reloaded tree, so its element is
    // "other".
    ASSERT_EQ(item->get_ownerDocument(&owner), S_OK);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(owner->get_documentElement(&root), S_OK);
    CComBSTR name;
    root->get_tagName(&name);
    EXPECT_EQ(Text(name), u"other");
}

TEST(XmlDocumentTest, DeepNestingNeedsNoRecursion) {
    // 200000 levels of nesting, deep enough that a recursive walk could exhaust the stack.
    const int depth = 200000;
    std::u16string text;
    for (int i = 0; i < depth; ++i) text += u"<d>";
    text += u"core";
    for (int i = 0; i < depth; ++i) text += u"</d>";
    CComPtr<IXMLDOMDocument> document = Load(text);
    EXPECT_EQ(TextOf(document), u"core");
    // The markup equals the input plus the CRLF after the single top-level element; every d has a
    // child, so none closes itself.
    EXPECT_EQ(MarkupOf(document).size(), text.size() + 2);
}

TEST(XmlDocumentTest, ReadOnlyAndUnofferedCallsFailCleanly) {
    CComPtr<IXMLDOMDocument2> document;
    ASSERT_EQ(hl::CreateXmlDocument(IID_IXMLDOMDocument2, reinterpret_cast<void**>(&document)), S_OK);
    CComPtr<IXMLDOMElement> element;
    // Creating nodes is refused with E_NOTIMPL.
    EXPECT_EQ(document->createElement(CComBSTR(u"x"), &element), E_NOTIMPL);
    VARIANT source;
    VariantInit(&source);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(document->load(source, &ok), E_NOTIMPL) << "nothing is read from files or URLs";
    // The success flag is set false even though the call is refused.
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(document->put_resolveExternals(VARIANT_TRUE), E_NOTIMPL);

    VARIANT language;
    VariantInit(&language);
    language.vt = VT_BSTR;
    language.bstrVal = SysAllocString(u"XPath");
    // SelectionLanguage accepts XPath and reads back the same value.
    EXPECT_EQ(document->setProperty(CComBSTR(u"SelectionLanguage"), language), S_OK);
    VariantClear(&language);
    ASSERT_EQ(document->getProperty(CComBSTR(u"SelectionLanguage"), &language), S_OK);
    EXPECT_EQ(Text(language.bstrVal), u"XPath");
    VariantClear(&language);
    // An unknown property name gives E_INVALIDARG.
    EXPECT_EQ(document->setProperty(CComBSTR(u"NoSuchProperty"), language), E_INVALIDARG);
}

}  // namespace
