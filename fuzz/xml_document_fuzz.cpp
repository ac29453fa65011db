// Task XML: any text must load or be refused with a parse error, never crash or hang; a loaded
// document answers every read, and its markup loads again to the same markup. The input is UTF-8,
// converted as a BSTR of the agent would arrive, so markup is easy for the fuzzer to reach.
#include <cstdint>
#include <string>

#include "hl/strings.h"
#include "win32/atlbase.h"
#include "win32/msxml.h"

namespace {

std::u16string Markup(IXMLDOMNode* node) {
    CComBSTR xml;
    if (node->get_xml(&xml) != S_OK) __builtin_trap();
    return std::u16string(xml.m_str ? xml.m_str : u"", xml.Length());
}

void ReadNode(IXMLDOMNode* node) {
    CComBSTR text, name;
    if (node->get_text(&text) != S_OK || node->get_nodeName(&name) != S_OK) __builtin_trap();
    Markup(node);
    VARIANT value;
    node->get_nodeValue(&value);
    VariantClear(&value);
    CComPtr<IXMLDOMElement> element;
    if (SUCCEEDED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element)))) {
        CComPtr<IXMLDOMNamedNodeMap> attributes;
        if (element->get_attributes(&attributes) != S_OK) __builtin_trap();
        CComPtr<IXMLDOMNode> first;
        if (attributes->get_item(0, &first) == S_OK) {
            CComBSTR attributeName;
            first->get_nodeName(&attributeName);
            element->getAttribute(attributeName, &value);
            if (value.vt != VT_BSTR) __builtin_trap();
            VariantClear(&value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::u16string text = hl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    CComPtr<IXMLDOMDocument> document;
    if (hl::CreateXmlDocument(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)) != S_OK) __builtin_trap();
    CComBSTR bstr;
    bstr.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = document->loadXML(bstr, &loaded);

    CComPtr<IXMLDOMParseError> error;
    if (document->get_parseError(&error) != S_OK) __builtin_trap();
    LONG code = 0, line = 0, linepos = 0;
    error->get_errorCode(&code);
    error->get_line(&line);
    error->get_linepos(&linepos);
    if (hr != (loaded ? S_OK : S_FALSE) || (code == 0) != (loaded == VARIANT_TRUE)) __builtin_trap();
    if (!loaded) {
        if (line < 1 || linepos < 1) __builtin_trap();
        return 0;
    }

    CComPtr<IXMLDOMNodeList> nodes;
    if (document->selectNodes(CComBSTR(u"//node() | //@*"), &nodes) != S_OK) __builtin_trap();
    CComPtr<IXMLDOMNode> node;
    while (nodes->nextNode(&node) == S_OK) ReadNode(node);

    const std::u16string markup = Markup(document);
    CComPtr<IXMLDOMDocument> again;
    hl::CreateXmlDocument(IID_IXMLDOMDocument, reinterpret_cast<void**>(&again));
    if (again->loadXML(CComBSTR(markup.c_str()), &loaded) != S_OK || Markup(again) != markup) __builtin_trap();
    return 0;
}
