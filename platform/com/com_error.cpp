// _com_error and the raisers of the compiler's COM support.
#include <cstring>
#include <string>

#include "win32/comdef.h"
#include "win32/format.h"
#include "win32/objbase.h"

namespace {

// WCode range: HRESULTs that IDispatch implementations build from their 16-bit error codes.
constexpr HRESULT kWCodeFirst = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200);
// The last HRESULT with FACILITY_ITF: the range ends just before the next facility begins.
constexpr HRESULT kWCodeLast = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF + 1, 0) - 1;

// Copies text with its terminator into a LocalAlloc block, so the cached message is freed with
// LocalFree whether it came from FormatMessageW or from here; null if allocation fails.
WCHAR* LocalCopy(const std::u16string& text) {
    auto* out = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
    if (out) memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return out;
}

}  // namespace

// With fAddRef false the object takes over the caller's reference to perrinfo instead of adding
// its own.
_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept
    : m_hresult(hr), m_perrinfo(perrinfo), m_pszMsg(nullptr) {
    if (m_perrinfo && fAddRef) m_perrinfo->AddRef();
}

_com_error::_com_error(const _com_error& that) noexcept
    : m_hresult(that.m_hresult), m_perrinfo(that.m_perrinfo), m_pszMsg(nullptr) {
    if (m_perrinfo) m_perrinfo->AddRef();
}

_com_error& _com_error::operator=(const _com_error& that) noexcept {
    if (this != &that) {
        // The new info is referenced before the old is released, so assigning an error holding the
        // same info never lets its count reach zero midway. The cached message is dropped and
        // formatted again on demand.
        if (that.m_perrinfo) that.m_perrinfo->AddRef();
        if (m_perrinfo) m_perrinfo->Release();
        if (m_pszMsg) LocalFree(m_pszMsg);
        m_hresult = that.m_hresult;
        m_perrinfo = that.m_perrinfo;
        m_pszMsg = nullptr;
    }
    return *this;
}

_com_error::~_com_error() noexcept {
    if (m_perrinfo) m_perrinfo->Release();
    if (m_pszMsg) LocalFree(m_pszMsg);
}

WORD _com_error::WCode() const noexcept {
    // The offset into the WCode range: an error with FACILITY_ITF and code 0x205 gives 5; any
    // HRESULT outside the range gives 0.
    return m_hresult >= kWCodeFirst && m_hresult <= kWCodeLast ? static_cast<WORD>(m_hresult - kWCodeFirst) : 0;
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
    if (m_perrinfo) m_perrinfo->AddRef();
    return m_perrinfo;
}

const WCHAR* _com_error::ErrorMessage() const noexcept {
    // Formatted on the first call and cached in m_pszMsg, which the destructor frees with
    // LocalFree.
    if (!m_pszMsg) {
        WCHAR* text = nullptr;
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, static_cast<DWORD>(m_hresult), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                       reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        if (n && text) {
            // System texts end in a line break, which is cut off: for "Done\r\n" n is 6, so
            // text[5] and text[4] become zero, leaving "Done".
            if (n > 1 && text[n - 1] == u'\n') {
                text[n - 1] = 0;
                if (text[n - 2] == u'\r') text[n - 2] = 0;
            }
            m_pszMsg = text;
        } else {
            // Without a system text, errors in the WCode range read "IDispatch error #" and the
            // code, others "Unknown error 0x" and the HRESULT in hex.
            try {
                const WORD wCode = WCode();
                m_pszMsg = LocalCopy(wCode ? hl::FormatW(u"IDispatch error #%d", wCode)
                                           : hl::FormatW(u"Unknown error 0x%0lX", m_hresult));
            } catch (...) {
                m_pszMsg = nullptr;  // out of memory: answer with the empty text below
            }
        }
    }
    // When allocation failed m_pszMsg stays null, so the empty text is answered and the next call
    // tries again.
    return m_pszMsg ? m_pszMsg : u"";
}

BSTR _com_error::Description() const {
    BSTR text = nullptr;
    // Without error info the result is the null BSTR; otherwise the caller owns the returned
    // string.
    if (m_perrinfo) m_perrinfo->GetDescription(&text);
    return text;
}

BSTR _com_error::Source() const {
    BSTR text = nullptr;
    if (m_perrinfo) m_perrinfo->GetSource(&text);
    return text;
}

GUID _com_error::GUID_() const {
    GUID id = GUID_NULL;
    if (m_perrinfo) m_perrinfo->GetGUID(&id);
    return id;
}

void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo) { throw _com_error(hr, perrinfo); }

void _com_issue_error(HRESULT hr) { _com_raise_error(hr, nullptr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
    IErrorInfo* perrinfo = nullptr;
    ISupportErrorInfo* support = nullptr;
    if (punk && SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
        support) {
        const HRESULT supported = support->InterfaceSupportsErrorInfo(riid);
        support->Release();
        // The thread's error info is taken only when punk states that riid supports it;
        // GetErrorInfo empties the thread's slot and hands its reference on.
        if (supported == S_OK && GetErrorInfo(0, &perrinfo) != S_OK) perrinfo = nullptr;
    }
    _com_raise_error(hr, perrinfo);
}

void AtlReportAndThrow(HRESULT hr, const WCHAR* description, REFIID iid, REFCLSID clsid) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) _com_raise_error(hr, nullptr);
    if (iid != GUID_NULL) create->SetGUID(iid);
    if (clsid != GUID_NULL) {
        LPOLESTR progId = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    // The reference from QueryInterface outlives the Release of the creating one and travels only
    // in the exception; the thread's error slot is not set.
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    _com_raise_error(hr, info);
}
