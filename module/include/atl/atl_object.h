// COM objects in the ATL pattern: an object root with its reference count, interface table and
// critical section (the multithreaded model); the plain, cached and aggregated object forms; the
// creators; and the class factory. Classes derive from CComObjectRootEx and their interfaces,
// declare their interface table with _GetEntries(), and leave IUnknown to the object forms.
#pragma once

#include <climits>
#include <cstddef>
#include <new>

#include "ZvrException.h"
#include "atl/atl_module.h"

// One entry of an interface table: the IID and the offset of the face that answers it. The
// first entry also answers IUnknown.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    DWORD_PTR dw;
};

// The offset of base within derived, for interface tables.
#define offsetofclass(base, derived) \
    (reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(8))) - 8)

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

class CComObjectRootEx {
public:
    CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;
    ~CComObjectRootEx() {
        if (m_critsecInitialised) DeleteCriticalSection(&m_critsec);
    }

    // Creates the object's critical section; the failure as an HRESULT.
    HRESULT _AtlInitialConstruct() {
        if (!InitializeCriticalSectionAndSpinCount(&m_critsec, 0)) return HRESULT_FROM_WIN32(GetLastError());
        m_critsecInitialised = true;
        return S_OK;
    }
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}

    ULONG InternalAddRef() { return static_cast<ULONG>(__atomic_add_fetch(&m_dwRef, 1, __ATOMIC_SEQ_CST)); }
    ULONG InternalRelease() { return static_cast<ULONG>(__atomic_sub_fetch(&m_dwRef, 1, __ATOMIC_SEQ_CST)); }
    void Lock() { EnterCriticalSection(&m_critsec); }
    void Unlock() { LeaveCriticalSection(&m_critsec); }

    // The face of pThis listed for iid, AddRef'd through it.
    static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid == IID_IUnknown) {
            auto* unk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + entries[0].dw);
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e) {
            if (*e->piid != iid) continue;
            auto* unk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + e->dw);
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // The controlling unknown of an aggregated object.
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }

protected:
    LONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;
    CRITICAL_SECTION m_critsec{};
    bool m_critsecInitialised = false;
};

// A plain object: holds one module lock from construction to destruction.
template <class Base>
class CComObject final : public Base {
public:
    explicit CComObject(void* = nullptr) { _pAtlModule->Lock(); }
    ~CComObject() {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
        _pAtlModule->Unlock();
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG l = this->InternalRelease();
        if (l == 0) {
            // The module stays loaded while the members are torn down.
            _pAtlModule->Lock();
            delete this;
            _pAtlModule->Unlock();
        }
        return l;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// A class object kept in the module's cache: it holds a module lock only while someone besides
// the cache holds a reference (taken at the second reference, given back when it falls to one).
template <class Base>
class CComObjectCached final : public Base {
public:
    explicit CComObjectCached(void* = nullptr) {}
    ~CComObjectCached() {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        ULONG l = this->InternalAddRef();
        if (l == 2) _pAtlModule->Lock();
        return l;
    }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        else if (l == 1) _pAtlModule->Unlock();
        return l;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// The inner object of an aggregate: IUnknown goes to the controlling unknown.
template <class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->OuterAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->OuterRelease(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }
};

// An aggregated object: its own IUnknown (what the outer object holds) owns the contained handler
// and answers the handler's interfaces.
template <class contained>
class CComAggObject final : public IUnknown, public CComObjectRootEx {
public:
    explicit CComAggObject(void* pv) : m_contained(pv) { _pAtlModule->Lock(); }
    ~CComAggObject() {
        m_dwRef = -(0x7FFFFFFF / 2);
        FinalRelease();
        _pAtlModule->Unlock();
    }
    HRESULT _AtlInitialConstruct() {
        HRESULT hr = m_contained._AtlInitialConstruct();
        if (SUCCEEDED(hr)) hr = CComObjectRootEx::_AtlInitialConstruct();
        return hr;
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void FinalRelease() { m_contained.FinalRelease(); }

    STDMETHODIMP_(ULONG) AddRef() override { return InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG l = InternalRelease();
        if (l == 0) {
            _pAtlModule->Lock();
            delete this;
            _pAtlModule->Unlock();
        }
        return l;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }

private:
    CComContainedObject<contained> m_contained;
};

// The HRESULT of a failure thrown by an object's constructor. Constructors of the runtime's
// members (events, timers) raise CZvrException*; no failure may leave a COM entry point.
inline HRESULT AtlConstructionFailure(CZvrException* e) {
    DWORD error = e->GetOSError();
    e->Delete();
    HRESULT hr = HRESULT_FROM_WIN32(error);
    return FAILED(hr) ? hr : E_FAIL;
}

// Allocates T, creates its critical section, runs FinalConstruct and asks for riid; on any failure
// the object is destroyed again.
template <class T>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T* p = nullptr;
        try {
            p = new (std::nothrow) T(pv);
        } catch (CZvrException* e) {
            return AtlConstructionFailure(e);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (!p) return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->_AtlInitialConstruct();
        if (SUCCEEDED(hr)) hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        if (hr != S_OK) delete p;
        return hr;
    }
};

// The plain form without an outer unknown, the aggregated form with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

// The class object of a class: creates instances through the class's creator.
class CComClassFactory : public IClassFactory, public CComObjectRootEx {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries() {
        static const _ATL_INTMAP_ENTRY entries[] = {
            {&IID_IClassFactory, offsetofclass(IClassFactory, CComClassFactory)},
            {nullptr, 0},
        };
        return entries;
    }
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock) _pAtlModule->Lock();
        else _pAtlModule->Unlock();
        return S_OK;
    }

private:
    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};
