// Error information: the object CreateErrorInfo makes, and the one slot per thread that
// SetErrorInfo fills and GetErrorInfo empties.
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "win32/com.h"

namespace {

// One object answers as both IErrorInfo and ICreateErrorInfo, and IUnknown is given through
// IErrorInfo, so both paths reach the same identity. Every field is read and written under lock_,
// so one thread may fill the object while another reads it.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *ppvObject = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *ppvObject = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP GetGUID(GUID* pGUID) override {
        if (!pGUID) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(lock_);
        *pGUID = guid_;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* pBstrSource) override { return Get(source_, pBstrSource); }
    STDMETHODIMP GetDescription(BSTR* pBstrDescription) override { return Get(description_, pBstrDescription); }
    STDMETHODIMP GetHelpFile(BSTR* pBstrHelpFile) override { return Get(helpFile_, pBstrHelpFile); }
    STDMETHODIMP GetHelpContext(DWORD* pdwHelpContext) override {
        if (!pdwHelpContext) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(lock_);
        *pdwHelpContext = helpContext_;
        return S_OK;
    }

    STDMETHODIMP SetGUID(REFGUID rguid) override {
        std::lock_guard<std::mutex> g(lock_);
        guid_ = rguid;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR szSource) override { return Set(source_, szSource); }
    STDMETHODIMP SetDescription(LPOLESTR szDescription) override { return Set(description_, szDescription); }
    STDMETHODIMP SetHelpFile(LPOLESTR szHelpFile) override { return Set(helpFile_, szHelpFile); }
    STDMETHODIMP SetHelpContext(DWORD dwHelpContext) override {
        std::lock_guard<std::mutex> g(lock_);
        helpContext_ = dwHelpContext;
        return S_OK;
    }

private:
    using Text = std::optional<std::u16string>;

    // A text never set reads as the null BSTR.
    HRESULT Get(const Text& text, BSTR* out) {
        if (!out) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(lock_);
        *out = nullptr;
        if (!text) return S_OK;
        *out = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Set(Text& text, LPOLESTR value) {
        try {
            std::lock_guard<std::mutex> g(lock_);
            // A null value returns the text to the never-set state.
            if (value)
                text = std::u16string(value);
            else
                text.reset();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // The creator's reference: CreateErrorInfo hands this one to its caller.
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    GUID guid_ = GUID_NULL;
    Text source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

struct ThreadErrorInfo {
    IErrorInfo* info = nullptr;
    // Releases the thread's error info when the thread ends.
    ~ThreadErrorInfo() {
        if (info) info->Release();
    }
};
thread_local ThreadErrorInfo t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    // A failed allocation gives a null *pperrinfo and E_OUTOFMEMORY instead of an exception.
    auto* info = new (std::nothrow) ErrorInfo;
    *pperrinfo = info;
    return info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // The new info is referenced before the old is released, so setting the same object again does
    // not free it; a null perrinfo empties the slot.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = t_errorInfo.info;
    t_errorInfo.info = perrinfo;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (dwReserved != 0 || !pperrinfo) return E_INVALIDARG;
    *pperrinfo = t_errorInfo.info;
    t_errorInfo.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
