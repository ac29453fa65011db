/*
 * Implements the node operations on NodeRef: it maps pugixml node kinds to DOM names, types,
 * values and namespace parts, and wraps the nodes it hands back in COM objects through OutNode,
 * MakeNodeList or MakeAttributeMap. Navigation goes through OutSibling, which answers S_FALSE for
 * attributes and missing nodes. XPath queries run through pugixml in Evaluate, whose failures
 * reach the caller through DomError. None of these operations changes the tree.
 */
#include "dom_node_ops.h"

#include <string>
#include <vector>

#include "dom_attribute_map.h"
#include "dom_document.h"
#include "dom_node_list.h"
#include "dom_nodes.h"
#include "hl/strings.h"
#include "node_content.h"
#include "win32/atlbase.h"

namespace hl::xml {
namespace {

std::string NameOf(const NodeRef& node) {
    if (node.IsAttribute()) return node.at.attribute().name();
    const pugi::xml_node n = node.Node();
    switch (n.type()) {
    case pugi::node_element:
    case pugi::node_pi: return n.name();
    // GetNodeType reports the declaration as a processing instruction, so its name is the target
    // it is written with.
    case pugi::node_declaration: return "xml";
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_document: return "#document";
    // Other kinds, such as the doctype, use pugixml's own name.
    default: return n.name();
    }
}

// The xml declaration reads as the processing instruction it is written as: its pseudo-attributes.
std::string DeclarationValue(pugi::xml_node declaration) {
    std::string value;
    // For <?xml version="1.0" encoding="UTF-8"?> the value is version="1.0" encoding="UTF-8", with
    // one space between pairs.
    for (pugi::xml_attribute a = declaration.first_attribute(); a; a = a.next_attribute()) {
        if (!value.empty()) value += ' ';
        value += std::string(a.name()) + "=\"" + a.value() + "\"";
    }
    return value;
}

HRESULT OutSibling(const NodeRef& node, DomDocument* owner, pugi::xml_node sibling, IXMLDOMNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Checked before the sibling is used, so every navigation from an attribute gives S_FALSE and
    // null. So does reaching an end, such as the last child's next sibling.
    if (node.IsAttribute() || !sibling) return S_FALSE;
    return OutNode(node.With(sibling), owner, out);
}

HRESULT OutList(const NodeRef& node, DomDocument* owner, std::vector<NodeRef> items, IXMLDOMNodeList** out) {
    if (!out) return E_POINTER;
    *out = MakeNodeList(std::move(items), owner);
    return S_OK;
}

// Prefix and local part of a qualified name as written.
std::pair<std::string, std::string> SplitName(const std::string& name) {
    // Only the first colon splits: "a:b:c" gives prefix "a" and local part "b:c", and "b" gives an
    // empty prefix.
    const size_t colon = name.find(':');
    if (colon == std::string::npos) return {"", name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

bool HasQualifiedName(const NodeRef& node) {
    return node.IsAttribute() || node.Node().type() == pugi::node_element;
}

}  // namespace

HRESULT OutNode(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!node) return S_FALSE;
    // Answering the document node of the owner's current tree with the owner keeps one object for
    // the document. A document node of an older tree, or one with no owner, becomes a new plain
    // node object.
    if (!node.IsAttribute() && node.Node().type() == pugi::node_document && owner && owner->Tree() == node.tree)
        return owner->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(out));
    *out = MakeNodeObject(node, owner);
    return S_OK;
}

HRESULT GetNodeName(const NodeRef& node, BSTR* out) { return OutString(Utf8ToUtf16(NameOf(node)), out); }

HRESULT GetNodeValue(const NodeRef& node, VARIANT* out) {
    if (!out) return E_POINTER;
    // Initialised first so the VARIANT is valid on every return after the null check.
    VariantInit(out);
    std::string value;
    if (node.IsAttribute()) {
        value = node.at.attribute().value();
    } else {
        const pugi::xml_node n = node.Node();
        switch (n.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi: value = n.value(); break;
        case pugi::node_declaration: value = DeclarationValue(n); break;
        // Elements, the document and other kinds have no value: VT_NULL with S_FALSE.
        default: out->vt = VT_NULL; return S_FALSE;
        }
    }
    const std::u16string text = Utf8ToUtf16(value);
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT GetNodeType(const NodeRef& node, DOMNodeType* out) {
    if (!out) return E_POINTER;
    if (node.IsAttribute()) {
        *out = NODE_ATTRIBUTE;
        return S_OK;
    }
    switch (node.Node().type()) {
    case pugi::node_element: *out = NODE_ELEMENT; break;
    case pugi::node_pcdata: *out = NODE_TEXT; break;
    case pugi::node_cdata: *out = NODE_CDATA_SECTION; break;
    case pugi::node_comment: *out = NODE_COMMENT; break;
    case pugi::node_pi:
    case pugi::node_declaration: *out = NODE_PROCESSING_INSTRUCTION; break;
    case pugi::node_document: *out = NODE_DOCUMENT; break;
    case pugi::node_doctype: *out = NODE_DOCUMENT_TYPE; break;
    default: *out = NODE_INVALID; break;
    }
    return S_OK;
}

HRESULT GetNodeTypeString(const NodeRef& node, BSTR* out) {
    // GetNodeType cannot fail here since &type is not null. Kinds with no string, such as
    // NODE_INVALID, give the empty string.
    DOMNodeType type = NODE_INVALID;
    GetNodeType(node, &type);
    const char16_t* text = u"";
    switch (type) {
    case NODE_ELEMENT: text = u"element"; break;
    case NODE_ATTRIBUTE: text = u"attribute"; break;
    case NODE_TEXT: text = u"text"; break;
    case NODE_CDATA_SECTION: text = u"cdatasection"; break;
    case NODE_COMMENT: text = u"comment"; break;
    case NODE_PROCESSING_INSTRUCTION: text = u"processinginstruction"; break;
    case NODE_DOCUMENT: text = u"document"; break;
    case NODE_DOCUMENT_TYPE: text = u"documenttype"; break;
    default: break;
    }
    return OutString(text, out);
}

HRESULT GetParentNode(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    // As in the DOM, an attribute has no parent: it belongs to its element without being its child.
    return OutSibling(node, owner, node.Node().parent(), out);
}

HRESULT GetChildNodes(const NodeRef& node, DomDocument* owner, IXMLDOMNodeList** out) {
    std::vector<NodeRef> children;
    // The list is a snapshot of the children at this call; an attribute gets an empty list.
    if (!node.IsAttribute())
        for (pugi::xml_node child = node.Node().first_child(); child; child = child.next_sibling())
            children.push_back(node.With(child));
    return OutList(node, owner, std::move(children), out);
}

HRESULT GetFirstChild(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    return OutSibling(node, owner, node.Node().first_child(), out);
}

HRESULT GetLastChild(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    return OutSibling(node, owner, node.Node().last_child(), out);
}

HRESULT GetPreviousSibling(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    return OutSibling(node, owner, node.Node().previous_sibling(), out);
}

HRESULT GetNextSibling(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out) {
    return OutSibling(node, owner, node.Node().next_sibling(), out);
}

HRESULT GetAttributes(const NodeRef& node, DomDocument* owner, IXMLDOMNamedNodeMap** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (node.IsAttribute() || node.Node().type() != pugi::node_element) return S_FALSE;
    *out = MakeAttributeMap(node, owner);
    return S_OK;
}

HRESULT HasChildNodes(const NodeRef& node, VARIANT_BOOL* out) {
    // No child gives VARIANT_FALSE with S_FALSE, not S_OK.
    const bool has = !node.IsAttribute() && node.Node().first_child();
    if (!out) return E_POINTER;
    *out = has ? VARIANT_TRUE : VARIANT_FALSE;
    return has ? S_OK : S_FALSE;
}

HRESULT GetOwnerDocument(const NodeRef& node, DomDocument* owner, IXMLDOMDocument** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The document node has no owner document: S_FALSE and null.
    if (!node.IsAttribute() && node.Node().type() == pugi::node_document) return S_FALSE;
    return owner->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(out));
}

HRESULT GetText(const NodeRef& node, BSTR* out) {
    // The whitespace flag comes from the tree, so text follows the setting stored with that tree.
    return OutString(NodeText(node.at, node.tree->preserveWhiteSpace), out);
}

HRESULT GetXml(const NodeRef& node, BSTR* out) { return OutString(NodeMarkup(node.at), out); }

namespace {

// Evaluates an XPath query from `node`. A query that does not compile, or that gives no node set,
// fails with E_FAIL and the reason in the thread's error information, as MSXML reports it.
HRESULT Evaluate(const NodeRef& node, BSTR query, bool firstOnly, std::vector<NodeRef>* found) {
    // A null query is an argument error, checked before any conversion.
    if (!query) return E_INVALIDARG;
    const std::string text = Utf16ToUtf8(query);
    try {
        // Compiling a bad expression throws pugi::xpath_exception, as does evaluating one whose
        // result is not a node set; both land in the catch below.
        const pugi::xpath_query compiled(text.c_str());
        if (firstOnly) {
            const pugi::xpath_node hit = compiled.evaluate_node(node.at);
            if (hit) found->push_back(NodeRef{node.tree, hit});
            return S_OK;
        }
        pugi::xpath_node_set hits = compiled.evaluate_node_set(node.at);
        // sort() with no argument puts the hits into document order, whatever order the query
        // produced.
        hits.sort();
        for (const pugi::xpath_node& hit : hits) found->push_back(NodeRef{node.tree, hit});
        return S_OK;
    } catch (const pugi::xpath_exception& e) {
        // The description is pugixml's message followed by the query text, set as error
        // information for IXMLDOMNode.
        return DomError(E_FAIL, Utf8ToUtf16(std::string(e.what()) + " in the query '" + text + "'."), IID_IXMLDOMNode);
    }
}

}  // namespace

HRESULT SelectNodes(const NodeRef& node, DomDocument* owner, BSTR query, IXMLDOMNodeList** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<NodeRef> found;
    const HRESULT hr = Evaluate(node, query, false, &found);
    if (FAILED(hr)) return hr;
    return OutList(node, owner, std::move(found), out);
}

HRESULT SelectSingleNode(const NodeRef& node, DomDocument* owner, BSTR query, IXMLDOMNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<NodeRef> found;
    const HRESULT hr = Evaluate(node, query, true, &found);
    if (FAILED(hr)) return hr;
    // No hit is not an error: S_FALSE and null.
    if (found.empty()) return S_FALSE;
    return OutNode(found.front(), owner, out);
}

HRESULT GetNamespaceUri(const NodeRef& node, BSTR* out) {
    if (!HasQualifiedName(node)) return OutString(u"", out);
    const auto [prefix, local] = SplitName(NameOf(node));
    // An unprefixed attribute is in no namespace; an unprefixed element in the default one.
    if (prefix.empty() && node.IsAttribute()) return OutString(u"", out);
    if (prefix == "xml") return OutString(u"http://www.w3.org/XML/1998/namespace", out);
    // Namespace declarations themselves, xmlns and xmlns:p, belong to the xmlns namespace.
    if (prefix == "xmlns" || (prefix.empty() && local == "xmlns"))
        return OutString(u"http://www.w3.org/2000/xmlns/", out);
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    // The walk starts at the element itself, or at an attribute's element, and climbs; the nearest
    // declaration wins. In <a xmlns:p="u"><p:b/></a>, b finds xmlns:p on a and gets "u"; an
    // undeclared prefix gives the empty string.
    for (pugi::xml_node n = node.IsAttribute() ? node.at.parent() : node.Node(); n; n = n.parent())
        if (pugi::xml_attribute a = n.attribute(declaration.c_str())) return OutString(Utf8ToUtf16(a.value()), out);
    return OutString(u"", out);
}

HRESULT GetPrefix(const NodeRef& node, BSTR* out) {
    if (!HasQualifiedName(node)) return OutString(u"", out);
    return OutString(Utf8ToUtf16(SplitName(NameOf(node)).first), out);
}

HRESULT GetBaseName(const NodeRef& node, BSTR* out) {
    // Processing instructions get their target as base name, for example xml-stylesheet. Text,
    // comments, the document, and the declaration (though typed as a processing instruction) give
    // the empty string.
    if (!HasQualifiedName(node) && node.Node().type() != pugi::node_pi) return OutString(u"", out);
    return OutString(Utf8ToUtf16(SplitName(NameOf(node)).second), out);
}

HRESULT ReadOnlyDom(REFIID iid) {
    return DomError(E_NOTIMPL, u"The document cannot be changed: this DOM is read-only.", iid);
}

}  // namespace hl::xml
