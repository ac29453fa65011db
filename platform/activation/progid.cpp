/*
 * Maps ProgIDs to CLSIDs and back by reading the default values of HKCR\<ProgID>\CLSID and
 * HKCR\CLSID\{...}\ProgID.
 */
#include <cstring>

#include "classes_registry_read.h"
#include "win32/objbase.h"

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string text;
    // An empty ProgID, a missing key and a non-string value all yield CO_E_CLASSSTRING, with
    // *lpclsid left as GUID_NULL.
    if (!*lpszProgID || hl::ReadClassesDefault(std::u16string(lpszProgID) + u"\\CLSID", &text) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    CLSID clsid;
    if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return CO_E_CLASSSTRING;
    *lpclsid = clsid;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string progId;
    if (hl::ReadClassesDefault(u"CLSID\\" + hl::GuidText(clsid) + u"\\ProgID", &progId) != ERROR_SUCCESS ||
        progId.empty())
        return REGDB_E_CLASSNOTREG;
    // The copy includes the terminator and belongs to the caller, who frees it with CoTaskMemFree.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, progId.c_str(), (progId.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = out;
    return S_OK;
}
