// What every module of the agent's own classes needs around its one class: the class object that
// DllGetClassObject hands out, and the module's own file, which registration records.
#pragma once

#include <new>
#include <string>

#include "windows.h"

namespace agent_module {

// The class object of `T`: one static object per module, so its references only keep the module
// loaded (through the module's lock functions), as the instances do.
template <class T, void (*Lock)(), void (*Unlock)()>
class ClassObject final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        Lock();
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override {
        Unlock();
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T;
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(iid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) Lock();
        else Unlock();
        return S_OK;
    }
};

// The module that holds `anchor` (an object of the calling module), or null.
inline HMODULE ModuleOf(const void* anchor) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(anchor), &module);
    return module;
}

// The file of `module`; empty when it cannot be told.
inline std::u16string ModuleFile(HMODULE module) {
    if (!module) return {};
    std::u16string path(4096, u'\0');
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

}  // namespace agent_module
