// Without apartments every interface pointer is valid on every thread, so the table keeps the
// registered pointer itself and hands out QueryInterface results of it.
#include "global_interface_table.h"

#include <map>
#include <mutex>

extern "C" {
// C linkage keeps these symbols unmangled.
const CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

// One instance serves the whole process. For each cookie it stores one reference to the riid
// interface of the registered object.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table is process-wide and never destroyed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // The cookie is zeroed before any check, so every failure leaves 0. The QueryInterface
    // reference is the one the table keeps until revoke.
    STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_INVALIDARG;
        *pdwCookie = 0;
        if (!pUnk) return E_INVALIDARG;
        IUnknown* held = nullptr;
        HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> g(m_lock);
        DWORD cookie = m_nextCookie++;
        // Cookies count up from 1 and skip 0 on wrap, so 0 never names an entry.
        if (m_nextCookie == 0) m_nextCookie = 1;
        m_entries[cookie] = held;
        *pdwCookie = cookie;
        return S_OK;
    }

    // The entry leaves the map under the lock, but its reference is released afterwards, so the
    // object's Release may call back into the table.
    STDMETHODIMP RevokeInterfaceFromGlobal(DWORD dwCookie) override {
        IUnknown* held;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second;
            m_entries.erase(it);
        }
        held->Release();
        return S_OK;
    }

    STDMETHODIMP GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* held;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second;
            // The extra reference, taken under the lock, keeps the object alive if another thread
            // revokes the cookie before QueryInterface runs.
            held->AddRef();
        }
        // The caller gets whatever riid the held object yields, not necessarily the interface it
        // was registered under.
        HRESULT hr = held->QueryInterface(riid, ppv);
        held->Release();
        return hr;
    }

private:
    std::mutex m_lock;
    DWORD m_nextCookie = 1;
    std::map<DWORD, IUnknown*> m_entries;
};

class GlobalInterfaceTableFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        // Created on the first call and never freed, so every CreateInstance returns the same
        // table.
        static auto* table = new GlobalInterfaceTable;
        return table->QueryInterface(riid, ppv);
    }
    // The factory and the table are never unloaded, so locking has nothing to do.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

namespace hl {

IClassFactory* GlobalInterfaceTableClassObject() {
    // A function-local static: constructed on the first call and shared by all callers.
    static GlobalInterfaceTableFactory factory;
    return &factory;
}

}  // namespace hl
