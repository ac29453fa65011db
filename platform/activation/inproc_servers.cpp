/*
 * Resolves a CLSID to the module path under InprocServer32, keeps that module loaded per distinct
 * path string and calls its DllGetClassObject. Each cached module has a busy count that is raised
 * around every DllGetClassObject call. CoFreeUnusedLibraries frees only modules that are not busy
 * and whose DllCanUnloadNow answers S_OK.
 */
#include "inproc_servers.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes_registry_read.h"

namespace {

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*CanUnloadNowFn)(void);

struct LoadedServer {
    HMODULE module;
    GetClassObjectFn getClassObject;
    // Calls into DllGetClassObject in progress: the module is not unloaded under them.
    unsigned busy = 0;
};

std::mutex g_lock;
std::map<std::u16string, LoadedServer>& Servers() {
    // Allocated and never deleted, so the map outlives static destruction.
    static auto* servers = new std::map<std::u16string, LoadedServer>;
    return *servers;
}

// The loaded server for path, marked busy; or the failure.
HRESULT Acquire(const std::u16string& path, GetClassObjectFn* fn) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Servers().find(path);
    if (it == Servers().end()) {
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module) {
            DWORD error = GetLastError();
            // A zero error is replaced because HRESULT_FROM_WIN32(0) would be S_OK.
            return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
        }
        auto get = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
        if (!get) {
            // A module without the export is freed and not cached, so the next request loads it
            // again.
            FreeLibrary(module);
            return CO_E_ERRORINDLL;
        }
        it = Servers().emplace(path, LoadedServer{module, get}).first;
    }
    // The module is marked busy before the lock drops, so CoFreeUnusedLibraries cannot unload it
    // before the call below.
    ++it->second.busy;
    *fn = it->second.getClassObject;
    return S_OK;
}

void Unbusy(const std::u16string& path) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Servers().find(path);
    if (it != Servers().end()) --it->second.busy;
}

}  // namespace

namespace hl {

HRESULT GetInprocClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    std::u16string path;
    DWORD rc = ReadClassesDefault(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", &path);
    if (rc != ERROR_SUCCESS || path.empty()) return REGDB_E_CLASSNOTREG;
    GetClassObjectFn get;
    HRESULT hr = Acquire(path, &get);
    if (FAILED(hr)) return hr;
    // Called outside the lock, so the server may itself activate classes.
    hr = get(clsid, riid, ppv);
    Unbusy(path);
    return hr;
}

}  // namespace hl

void CoFreeUnusedLibraries(void) {
    std::vector<HMODULE> unload;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto it = Servers().begin(); it != Servers().end();) {
            // Looked up on each pass; a module without DllCanUnloadNow is never unloaded.
            auto canUnload = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(it->second.module, "DllCanUnloadNow"));
            if (it->second.busy == 0 && canUnload && canUnload() == S_OK) {
                unload.push_back(it->second.module);
                it = Servers().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE m : unload) FreeLibrary(m);
}
