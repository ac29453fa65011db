// Loading text into a document for the DOM tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "win32/atlbase.h"
#include "win32/msxml.h"

namespace xml_test {

inline CComPtr<IXMLDOMDocument> NewDocument() {
    CComPtr<IXMLDOMDocument> document;
    // A failed creation fails the running test but does not stop it, and the pointer returned may
    // then be null.
    EXPECT_EQ(hl::CreateXmlDocument(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)), S_OK);
    return document;
}

// The result of loadXML, checking that its HRESULT and its flag agree.
inline bool LoadInto(IXMLDOMDocument* document, const std::u16string& text) {
    // CComBSTR built from a C string stops at the first NUL, so text holding one is allocated
    // again with its full length; Attach frees the first string and takes the new one.
    CComBSTR bstr(text.c_str());
    if (text.find(u'\0') != std::u16string::npos)
        bstr.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    VARIANT_BOOL ok = VARIANT_TRUE;
    const HRESULT hr = document->loadXML(bstr, &ok);
    // A successful load must answer S_OK and a failing one S_FALSE; the flag alone decides the
    // result.
    EXPECT_EQ(hr, ok == VARIANT_TRUE ? S_OK : S_FALSE);
    return ok == VARIANT_TRUE;
}

inline CComPtr<IXMLDOMDocument> Load(const std::u16string& text) {
    CComPtr<IXMLDOMDocument> document = NewDocument();
    // The reason and column become a test failure, but the document is still returned.
    if (!LoadInto(document, text)) {
        CComPtr<IXMLDOMParseError> error;
        document->get_parseError(&error);
        CComBSTR reason;
        LONG linepos = 0;
        error->get_reason(&reason);
        error->get_linepos(&linepos);
        ADD_FAILURE() << "the text should load; at " << linepos << ": "
                      << std::string(reason.m_str, reason.m_str + reason.Length());
    }
    return document;
}

// SysStringLen keeps embedded NULs; a null BSTR reads as "(null)" so comparisons fail visibly
// instead of crashing.
inline std::u16string Text(const BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : u"(null)"; }

inline CComPtr<IXMLDOMNode> Select(IXMLDOMNode* from, const char16_t* query) {
    CComPtr<IXMLDOMNode> node;
    // SUCCEEDED admits S_FALSE too, so only a failing query is reported here and the node returned
    // may still be null.
    EXPECT_TRUE(SUCCEEDED(from->selectSingleNode(CComBSTR(query), &node))) << "query";
    return node;
}

inline std::u16string TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    EXPECT_EQ(node->get_text(&text), S_OK);
    return Text(text);
}

inline std::u16string MarkupOf(IXMLDOMNode* node) {
    CComBSTR xml;
    EXPECT_EQ(node->get_xml(&xml), S_OK);
    return Text(xml);
}

}  // namespace xml_test
