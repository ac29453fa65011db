// Reading task XML: loading the text into a DOM document, the root element, element texts by
// XPath, attributes with or without a path, booleans and integer lists from attribute text,
// protected credential fields, and the two escaping rules used when the system writes XML.
//
// Task XML is untrusted: the DOM refuses document types (so no entity is declared, expanded or
// fetched) and texts beyond its size bound. Failures travel as COM errors (_com_error).
#pragma once

#include <string>
#include <vector>

#include "ZvrString.h"
#include "qamutility/wipe.h"
#include "win32/atlbase.h"
#include "win32/msxml.h"

// Loads the text into a new document. A failure is logged as a warning under
// "LoadXMLDOMDocument", left as the thread's last error and thrown on as a COM error.
// With `preserveWhiteSpace` the document keeps white space as written: texts are not trimmed.
CComPtr<IXMLDOMDocument> LoadXMLDOMDocument(LPCWSTR taskXml, bool preserveWhiteSpace = false);
// The document element of the loaded text; E_FAIL "Failed to get root element." when there is none.
CComPtr<IXMLDOMElement> GetRootElement(LPCWSTR taskXml);

// The text (with all descendants) of the first node the XPath selects; E_POINTER when none.
CZvrString GetElementText(IXMLDOMElement* root, LPCWSTR xpath);

// "name", or "path/name" (also "path/@name") selected from the element. Present only when the
// attribute holds a string; the VARIANT receives a copy of what was read.
bool GetAttributeValue(IXMLDOMElement* element, LPCWSTR nameOrPath, VARIANT* value);
// The out string is left unchanged when the attribute is absent.
bool GetAttributeString(IXMLDOMElement* element, LPCWSTR nameOrPath, std::u16string& value);
bool GetAttributeString(IXMLDOMElement* element, LPCWSTR nameOrPath, CZvrString& value);
// The out value is written only when present, by the boolean-from-text rule.
bool GetAttributeBool(IXMLDOMElement* element, LPCWSTR nameOrPath, bool& value);

// "true" or "yes" (any case), or a decimal number other than 0 with nothing after it.
bool BoolFromText(LPCWSTR text);

// Decimal integers separated by any of `separators`; an item that is out of [minimum, maximum] or
// followed by another character is invalid. Valid items are appended even when others are not;
// an empty item reads as 0. True when no item was invalid.
bool ParseIntegerList(LPCWSTR text, std::vector<int32_t>& list, LPCWSTR separators, int32_t minimum,
                      int32_t maximum);

// How a protected credential field was written.
enum CredentialEncoding {
    CredentialNone = 0,        // no password attribute with a value
    CredentialProtected = 1,   // the protected attribute (e.g. "password_80"): encrypted
    CredentialEncrypted = 2,   // the plain attribute with encryption "7.0": encrypted
    CredentialBase64 = 3,      // the plain attribute otherwise: base64 of UTF-16LE only
};

struct CredentialAttributes {
    LPCWSTR protectedName;   // "password_80"
    LPCWSTR plainName;       // "password"
    LPCWSTR encryptionName;  // "encryption"
};

// Reads and decodes the password of `element` into `password` (wiped first). Logs the encoding
// type at trace level under `className`. False when decoding failed; the last error then holds
// the decoder's cause (the base64 form leaves it as the decoder set it).
bool ReadProtectedCredential(IXMLDOMElement* element, const CredentialAttributes& names, LPCWSTR className,
                             WipedString& password, CredentialEncoding* encoding);

// In place, one pattern at a time, each in a single left-to-right pass.
void EscapeXmlAttribute(CZvrString& text);
void EscapeXmlCData(CZvrString& text);
