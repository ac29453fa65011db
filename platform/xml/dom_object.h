// What every DOM object shares: reference counting, the IDispatch slots (these objects are bound
// early; no type information is offered), ISupportErrorInfo, and the guard that turns a failed
// allocation into E_OUTOFMEMORY at the COM boundary.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "win32/msxml.h"

namespace hl::xml {

template <class Primary>
class DomObject : public Primary, public ISupportErrorInfo {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = riid == IID_ISupportErrorInfo ? static_cast<ISupportErrorInfo*>(this) : Interface(riid);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid != IID_IUnknown && riid != IID_IDispatch && Interface(riid) ? S_OK : S_FALSE;
    }

protected:
    DomObject() = default;
    virtual ~DomObject() = default;
    // The object's own interfaces (IUnknown and IDispatch included), or null.
    virtual void* Interface(REFIID riid) = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

// Runs a method body; an allocation that fails inside gives E_OUTOFMEMORY instead of an exception
// crossing the COM boundary.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Out-parameter helpers: E_POINTER for a null slot, E_OUTOFMEMORY when the string cannot be made.
HRESULT OutString(std::u16string_view text, BSTR* out);
HRESULT OutBool(bool value, VARIANT_BOOL* out);
HRESULT OutNull(void** out);

// Sets the thread's error information (description, and iid as its GUID) and returns hr.
HRESULT DomError(HRESULT hr, std::u16string_view description, REFIID iid);

}  // namespace hl::xml
