/*
 * Reads task XML through MSXML. A document is created and loaded from text, and a failed load
 * becomes a COM error carrying the parser's code and reason; LoadXMLDOMDocument logs it and stores
 * it as the thread's last error. GetRootElement, GetElementText and the attribute readers then
 * walk the tree by XPath, and an attribute name may carry a path, as in
 * "scriptAdvanced/@returnCodeToSucceed". Text rules turn attribute values into booleans and
 * bounded integer lists. ReadProtectedCredential decodes one of three stored password forms into a
 * wiped buffer.
 */
#include "handlers/TaskXml.h"

#include "qamutility/agentlog.h"
#include "qamutility/base64.h"
#include "qamutility/credential_decoding.h"
#include "win32/comdef.h"
#include "win32/objbase.h"

namespace {

constexpr DWORD kAnyContext = 0x17;  // in-process server and handler, local and remote server

// Every failure throws a COM error, so a returned document has always loaded. A null taskXml is
// loaded as empty text.
CComPtr<IXMLDOMDocument> LoadDocument(LPCWSTR taskXml, bool preserveWhiteSpace) {
    CComPtr<IUnknown> object;
    CComPtr<IXMLDOMDocument> document;
    // MSXML belongs to the system: activation serves its document class as an installed MSXML would.
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, kAnyContext, IID_IUnknown, reinterpret_cast<void**>(&object))) ||
        !object || FAILED(OleRun(object)) ||
        FAILED(object->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document))) || !document)
        AtlReportAndThrow(E_FAIL, u"Failed to initialize XML DOM object.", GUID_NULL, GUID_NULL);

    // Without this, MSXML's default applies and text nodes holding only white space are dropped on
    // load.
    if (preserveWhiteSpace) document->put_preserveWhiteSpace(VARIANT_TRUE);
    CComBSTR text(taskXml ? taskXml : u"");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->loadXML(text, &loaded);
    // loadXML can succeed as a call yet report loaded as false (S_FALSE), so both results are
    // checked.
    if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) return document;

    CComPtr<IXMLDOMParseError> parseError;
    LONG code = 0;
    if (SUCCEEDED(document->get_parseError(&parseError)) && parseError) parseError->get_errorCode(&code);
    // code stays 0 when no parse error object could be had, so the reason below is read only from
    // one that exists; a zero code would also not count as a failure HRESULT, so E_FAIL is raised
    // instead.
    if (code == 0) AtlReportAndThrow(E_FAIL, u"Failed to load xml document.", GUID_NULL, GUID_NULL);
    CComBSTR reason;
    parseError->get_reason(&reason);
    AtlReportAndThrow(static_cast<HRESULT>(code), reason.m_str ? reason.m_str : u"", GUID_NULL, GUID_NULL);
}

// The part of "path/@name" after the last "/", without its "@"; the path goes to `path`.
std::u16string SplitAttributePath(const std::u16string& nameOrPath, std::u16string& path) {
    // The last slash splits the text: "a/b/@c" gives path "a/b" and name "c", while "x" gives an
    // empty path and name "x".
    size_t slash = nameOrPath.rfind(u'/');
    if (slash == std::u16string::npos) {
        path.clear();
        return nameOrPath;
    }
    path = nameOrPath.substr(0, slash);
    std::u16string name = nameOrPath.substr(slash + 1);
    // Only one "@" is removed, and only after a slash; "@c" with no slash keeps its "@".
    if (!name.empty() && name[0] == u'@') name.erase(0, 1);
    return name;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A decimal integer at `p` (leading white space and a sign allowed), clamped to the 32-bit range;
// `p` moves past what was read. No digits read as 0.
int32_t ReadInteger(const char16_t*& p) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    // Only one sign is taken: for "--5" no digits are read, so the result is 0 and p is left on
    // the second "-".
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    int64_t value = 0;
    // Digits stop adding up once the value passes 2^31, so int64 cannot overflow. For example,
    // "99999999999" clamps to INT32_MAX, while "-2147483648" reaches exactly INT32_MIN.
    for (; *p >= u'0' && *p <= u'9'; ++p)
        if (value <= 0x80000000LL) value = value * 10 + (*p - u'0');
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IsSeparator(char16_t c, LPCWSTR separators) {
    for (const char16_t* s = separators; s && *s; ++s)
        if (*s == c) return true;
    return false;
}

}  // namespace

// The same exception is rethrown after logging and after SetLastError, so callers get both the
// exception and the thread's last error.
CComPtr<IXMLDOMDocument> LoadXMLDOMDocument(LPCWSTR taskXml, bool preserveWhiteSpace) {
    try {
        return LoadDocument(taskXml, preserveWhiteSpace);
    } catch (const _com_error& error) {
        _bstr_t description(error.Description(), false);
        LogMessage(LOG_SEVERITY_WARNING, u"LoadXMLDOMDocument", u"Error loading document: %ls (%d)",
                   description.length() ? static_cast<LPCWSTR>(description) : error.ErrorMessage(),
                   static_cast<int>(error.Error()));
        SetLastError(static_cast<DWORD>(error.Error()));
        throw;
    } catch (...) {
        LogMessage(LOG_SEVERITY_WARNING, u"LoadXMLDOMDocument", u"Error loading document");
        SetLastError(static_cast<DWORD>(E_FAIL));
        throw;
    }
}

CComPtr<IXMLDOMElement> GetRootElement(LPCWSTR taskXml) {
    CComPtr<IXMLDOMDocument> document = LoadXMLDOMDocument(taskXml);
    CComPtr<IXMLDOMElement> root;
    if (FAILED(document->get_documentElement(&root)) || !root) {
        SetLastError(static_cast<DWORD>(E_FAIL));
        AtlReportAndThrow(E_FAIL, u"Failed to get root element.", GUID_NULL, GUID_NULL);
    }
    return root;
}

// Throws rather than returning empty text: a failed selection raises its HRESULT with the
// element's error info, and no match (a null node) raises E_POINTER.
CZvrString GetElementText(IXMLDOMElement* root, LPCWSTR xpath) {
    if (!root) _com_issue_error(E_POINTER);
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = root->selectSingleNode(CComBSTR(xpath), &node);
    if (FAILED(hr)) _com_issue_errorex(hr, root, IID_IXMLDOMElement);
    if (!node) _com_issue_error(E_POINTER);
    CComBSTR text;
    hr = node->get_text(&text);
    if (FAILED(hr)) _com_issue_errorex(hr, node, IID_IXMLDOMNode);
    return CZvrString(std::u16string(text.m_str ? text.m_str : u"", text.Length()));
}

// value must already hold a valid VARIANT, since it is cleared. For a missing attribute,
// getAttribute succeeds with VT_NULL, so value is replaced but false is returned. On a failed
// call, value is left untouched.
bool GetAttributeValue(IXMLDOMElement* element, LPCWSTR nameOrPath, VARIANT* value) {
    if (!element || !nameOrPath || !value) return false;
    std::u16string path;
    std::u16string name = SplitAttributePath(nameOrPath, path);
    CComPtr<IXMLDOMElement> target = element;
    // The first node the path selects relative to element must itself be an element; an attribute
    // or text node there fails QueryInterface and gives false.
    if (!path.empty()) {
        CComPtr<IXMLDOMNode> node;
        if (FAILED(element->selectSingleNode(CComBSTR(path.c_str()), &node)) || !node) return false;
        target.Release();
        if (FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&target))) || !target)
            return false;
    }
    VARIANT read;
    VariantInit(&read);
    if (FAILED(target->getAttribute(CComBSTR(name.c_str()), &read))) {
        VariantClear(&read);
        return false;
    }
    VariantClear(value);
    *value = read;
    return value->vt == VT_BSTR;
}

bool GetAttributeString(IXMLDOMElement* element, LPCWSTR nameOrPath, std::u16string& value) {
    VARIANT read;
    VariantInit(&read);
    bool present = GetAttributeValue(element, nameOrPath, &read);
    if (present) value.assign(read.bstrVal ? read.bstrVal : u"", SysStringLen(read.bstrVal));
    VariantClear(&read);
    return present;
}

bool GetAttributeString(IXMLDOMElement* element, LPCWSTR nameOrPath, CZvrString& value) {
    std::u16string text;
    if (!GetAttributeString(element, nameOrPath, text)) return false;
    value = CZvrString(std::move(text));
    return true;
}

bool GetAttributeBool(IXMLDOMElement* element, LPCWSTR nameOrPath, bool& value) {
    std::u16string text;
    if (!GetAttributeString(element, nameOrPath, text)) return false;
    // Text that is present but not a valid boolean still returns true, with value set to false.
    value = BoolFromText(text.c_str());
    return true;
}

bool BoolFromText(LPCWSTR text) {
    // Null or empty text is false. "true" or "yes" in any case is true; any other text must be a
    // whole nonzero integer. So " 5" is true, while "0", "5x" and "TRUE " are false.
    if (!text || !*text) return false;
    if (CZvrString(text).CompareNoCase(u"true") == 0 || CZvrString(text).CompareNoCase(u"yes") == 0) return true;
    const char16_t* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == u'+' || *p == u'-') ++p;
    if (!(*p >= u'0' && *p <= u'9')) return false;
    const char16_t* q = text;
    int32_t number = ReadInteger(q);
    return number != 0 && *q == u'\0';
}

bool ParseIntegerList(LPCWSTR text, std::vector<int32_t>& list, LPCWSTR separators, int32_t minimum,
                      int32_t maximum) {
    if (!text || !*text) return true;
    bool allValid = true;
    const char16_t* p = text;
    for (;;) {
        int32_t number = ReadInteger(p);
        // A bad item is dropped and marks the list invalid, but parsing goes on from the next
        // separator. With ",;" and -100..100000, "7;x;300" yields {7, 300} and false. list is
        // appended to, never cleared.
        if (*p != u'\0' && !IsSeparator(*p, separators))
            allValid = false;
        else if (number >= minimum && number <= maximum)
            list.push_back(number);
        else
            allValid = false;
        while (*p != u'\0' && !IsSeparator(*p, separators)) ++p;
        if (*p == u'\0') break;
        ++p;
        // A separator at the very end still ends an (empty) item, which reads as 0.
        if (*p == u'\0') {
            if (0 >= minimum && 0 <= maximum)
                list.push_back(0);
            else
                allValid = false;
            break;
        }
    }
    return allValid;
}

// The protected attribute wins when it is non-empty. Otherwise the plain attribute counts: it is
// treated as encrypted when the encryption attribute is "7.0" in any case, and as Base64
// otherwise. With neither attribute, the result is CredentialNone, an empty password and true.
bool ReadProtectedCredential(IXMLDOMElement* element, const CredentialAttributes& names, LPCWSTR className,
                             WipedString& password, CredentialEncoding* encoding) {
    password.Clear();
    WipedString protectedValue, plainValue;
    std::u16string read;
    CredentialEncoding type = CredentialNone;
    if (GetAttributeString(element, names.protectedName, read) && !read.empty()) {
        type = CredentialProtected;
        protectedValue.Assign(read.data(), read.size());
    } else {
        WipeString(read);
        if (GetAttributeString(element, names.plainName, read) && !read.empty()) {
            plainValue.Assign(read.data(), read.size());
            std::u16string marker;
            type = GetAttributeString(element, names.encryptionName, marker) &&
                           CZvrString(std::move(marker)).CompareNoCase(u"7.0") == 0
                       ? CredentialEncrypted
                       : CredentialBase64;
        }
    }
    WipeString(read);
    if (encoding) *encoding = type;
    LogMessage(LOG_SEVERITY_TRACE, className, u"GetTaskInformation(): Encoding type is [%d].", static_cast<int>(type));

    if (type == CredentialProtected || type == CredentialEncrypted) {
        std::u16string plain;
        bool ok = DecryptBase64String((type == CredentialProtected ? protectedValue : plainValue).c_str(), plain);
        // The decryption's last error is saved and restored around WipeString, so callers can
        // still read why it failed.
        DWORD error = GetLastError();
        if (ok) password.Assign(plain.data(), plain.size());
        WipeString(plain);
        SetLastError(error);
        return ok;
    }
    if (type == CredentialBase64) {
        WipedBytes bytes;
        HRESULT hr = Base64Decode(plainValue.c_str(), bytes);
        if (FAILED(hr)) {
            SetLastError(static_cast<DWORD>(hr));
            return false;
        }
        // The decoded bytes are read as little-endian UTF-16 pairs, and an odd trailing byte is
        // dropped: 5 bytes give 2 characters.
        std::u16string plain(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char16_t>(bytes.data()[2 * i] | (bytes.data()[2 * i + 1] << 8));
        password.Assign(plain.data(), plain.size());
        WipeString(plain);
    }
    return true;
}

void EscapeXmlAttribute(CZvrString& text) {
    // "&" is replaced first, so the ampersands of the entities added after it are not escaped
    // again.
    text = text.ReplaceAll(u"&", u"&amp;")
               .ReplaceAll(u">", u"&gt;")
               .ReplaceAll(u"<", u"&lt;")
               .ReplaceAll(u"\"", u"&quot;")
               .ReplaceAll(u"'", u"&apos;");
}

// "]]&" is handled first, because the reverse order would turn "]]>" into "]]&gt;" and then into
// "]]&amp;gt;".
void EscapeXmlCData(CZvrString& text) { text = text.ReplaceAll(u"]]&", u"]]&amp;").ReplaceAll(u"]]>", u"]]&gt;"); }
