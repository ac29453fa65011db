// An in-process server for the activation tests: one class whose objects keep the module locked,
// and a log of the module's loads and unloads in the file named by HL_TEST_SERVER_LOG.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "test_server.h"

namespace {

// Counts live Thing objects plus outstanding LockServer locks; DllCanUnloadNow reports the module
// unloadable only while it is zero.
std::atomic<LONG> g_locks{0};

// Opens, appends one line and closes on each call, so no file stays open across an unload; without
// the environment variable nothing is logged.
void Log(const char* what) {
    const char* path = std::getenv("HL_TEST_SERVER_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs(what, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// Run by the loader as the module is mapped and unmapped, so each load and unload of the module
// leaves one line in the log.
__attribute__((constructor)) void OnLoad() { Log("load"); }
__attribute__((destructor)) void OnUnload() { Log("unload"); }

class Thing final : public ITestThing, public IRunnableObject {
public:
    Thing() { ++g_locks; }
    ~Thing() { --g_locks; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITestThing) *ppv = static_cast<ITestThing*>(this);
        else if (riid == IID_IRunnableObject) *ppv = static_cast<IRunnableObject*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // The reference added here belongs to the caller; both interfaces share the one count in
        // m_refs.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP_(int*) ModuleTag() override {
        // One variable per loaded copy of the module, so two objects return the same address only
        // if they come from the same copy.
        static int tag;
        return &tag;
    }
    STDMETHODIMP_(BOOL) WasRun() override { return m_running; }
    STDMETHODIMP GetRunningClass(LPCLSID c) override {
        *c = CLSID_TestThing;
        return S_OK;
    }
    STDMETHODIMP Run(void*) override {
        m_running = TRUE;
        return S_OK;
    }
    STDMETHODIMP_(BOOL) IsRunning() override { return m_running; }
    STDMETHODIMP LockRunning(BOOL, BOOL) override { return S_OK; }
    STDMETHODIMP SetContainedObject(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> m_refs{1};
    BOOL m_running = FALSE;
};

class Factory final : public IClassFactory {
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
    // The factory is a static object that is never deleted, so no count is kept and these return
    // fixed values.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Thing* t = new Thing;
        // The object starts with one reference, and a successful QueryInterface adds the caller's;
        // Release then drops the first, leaving the caller sole owner. If riid is not supported,
        // Release takes the count to zero and deletes the object.
        HRESULT hr = t->QueryInterface(riid, ppv);
        t->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_TestThing) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_locks == 0 ? S_OK : S_FALSE; }
