// The compiler COM support classes the system relies on: _com_error, its raisers, and the small
// owning string wrapper _bstr_t (interface pointers are held by CComPtr, win32/atlbase.h).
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

// An owned BSTR with value semantics: copies are deep. A default or null-initialised _bstr_t holds
// the null BSTR (length 0, converts to a null pointer). Allocation failures raise E_OUTOFMEMORY.
class _bstr_t {
public:
    _bstr_t() noexcept : m_str(nullptr) {}
    _bstr_t(const WCHAR* s);
    _bstr_t(const char* s);  // in the ANSI code page, which is UTF-8 here
    // Takes ownership of bstr when fCopy is false, copies it otherwise.
    _bstr_t(BSTR bstr, bool fCopy);
    _bstr_t(const _bstr_t& that);
    _bstr_t(_bstr_t&& that) noexcept : m_str(that.m_str) { that.m_str = nullptr; }
    _bstr_t& operator=(const _bstr_t& that);
    _bstr_t& operator=(_bstr_t&& that) noexcept;
    _bstr_t& operator=(const WCHAR* s);
    ~_bstr_t() noexcept;

    operator const WCHAR*() const noexcept { return m_str; }
    BSTR GetBSTR() const noexcept { return m_str; }
    unsigned int length() const noexcept { return SysStringLen(m_str); }
    // A new BSTR the caller frees; with fCopy false, the held one (still owned by this object).
    BSTR copy(bool fCopy = true) const;
    void Attach(BSTR s) noexcept;
    BSTR Detach() noexcept;
    // Frees the held string and returns the slot for an out parameter.
    BSTR* GetAddress() noexcept;

    _bstr_t& operator+=(const _bstr_t& that);
    bool operator!() const noexcept { return m_str == nullptr; }
    // Compares the characters, embedded NULs included; the null BSTR equals "".
    bool operator==(const _bstr_t& that) const noexcept;
    bool operator!=(const _bstr_t& that) const noexcept { return !(*this == that); }

private:
    BSTR m_str;
};
