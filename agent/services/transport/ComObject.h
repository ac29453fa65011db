// What the transport's COM objects share: the module's lock count (an object alive holds one), a
// reference count, the IDispatch face they answer without type information, and error information
// set for a failing HRESULT.
#pragma once

#include <atomic>
#include <string>

#include "windows.h"

namespace transport {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// Sets the thread's error information (source "Zenvar.NetworkTransport", the interface, the
// description) and returns hr, so a failing operation ends with `return Fail(...)`.
HRESULT Fail(HRESULT hr, REFIID iid, const std::u16string& description);

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WCHAR* text, size_t length);

// The dual interface I with IUnknown's reference count and IDispatch's no-type-information answers.
template <class I>
class DispatchObject : public I {
public:
    DispatchObject() { ModuleLock(); }
    virtual ~DispatchObject() { ModuleUnlock(); }
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; ids && i < count; ++i) ids[i] = -1;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace transport
