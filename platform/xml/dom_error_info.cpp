/*
 * Helpers for filling COM out-parameters and reporting errors: each returns E_POINTER for a null
 * out-pointer, and DomError attaches a description to the thread's error information and then
 * returns the HRESULT it was given.
 */
#include <string>

#include "dom_object.h"
#include "win32/atlbase.h"

namespace hl::xml {

HRESULT OutString(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT OutBool(bool value, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT OutNull(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // S_FALSE with null tells the caller there is no object, without it being a failure.
    return S_FALSE;
}

HRESULT DomError(HRESULT hr, std::u16string_view description, REFIID iid) {
    CComPtr<ICreateErrorInfo> create;
    // Without an error object the code is still returned; only the description is lost.
    if (FAILED(CreateErrorInfo(&create)) || !create) return hr;
    const std::u16string text(description);
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    CComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.QueryInterface(&info))) SetErrorInfo(0, info);
    return hr;
}

}  // namespace hl::xml
