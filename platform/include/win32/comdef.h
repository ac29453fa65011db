// The compiler COM support classes the system relies on: _com_error, its raisers, and the small
// owning wrappers _bstr_t and _com_ptr_t.
#pragma once

#include <utility>

#include "win32/com.h"

class _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
    _com_error(const _com_error& that) noexcept;
    _com_error& operator=(const _com_error& that) noexcept;
    virtual ~_com_error() noexcept;

    HRESULT Error() const noexcept { return m_hresult; }
    WORD WCode() const noexcept;
    IErrorInfo* ErrorInfo() const noexcept;  // AddRef'd, or null
    // The system's text for the HRESULT with its final line break removed; for HRESULTs above
    // 0x80040200 up to 0x8004FFFF without one, "IDispatch error #%d" (HRESULT - 0x200, low 16 bits);
    // otherwise "Unknown error 0x%0lX". Cached for the life of the object.
    const WCHAR* ErrorMessage() const noexcept;
    // The error information's description or source, or null when there is none (caller frees).
    BSTR Description() const;
    BSTR Source() const;
    GUID GUID_() const;

private:
    HRESULT m_hresult;
    IErrorInfo* m_perrinfo;
    mutable WCHAR* m_pszMsg;
};

// Raisers used by the XML and COM layers.
[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);
[[noreturn]] void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr);
// CreateErrorInfo with the interface id (unless null), the source (the ProgID of clsid, unless null)
// and the description, then throws a _com_error carrying it.
[[noreturn]] void AtlReportAndThrow(HRESULT hr, const WCHAR* description, REFIID iid, REFCLSID clsid);
