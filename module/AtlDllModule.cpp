/*
 * Builds the module state in the ATL pattern and the DLL entry behaviour on top of it. The base
 * and component constructors each create a critical section, record any failure in the shared
 * static flag, and publish themselves in global pointers that CAtlDllModule reads, so both must
 * exist before any DLL method runs. Class objects are created once and cached, encoded, in their
 * object-map entries until Term releases them. Registration runs the AppID script, the class hooks
 * and the type library in that order, and unregistration reverses it.
 */
#include "AtlDllModule.h"

#include <vector>

#include "registrar/RegistrarRun.h"

// Set by either module constructor when its critical section cannot be created; DllGetClassObject
// then refuses every request.
bool CAtlBaseModule::m_bInitFailed = false;
CAtlBaseModule* _pAtlBaseModule = nullptr;
CAtlComModule* _pAtlComModule = nullptr;
CAtlModule* _pAtlModule = nullptr;

CAtlBaseModule::CAtlBaseModule() {
    if (InitializeCriticalSectionAndSpinCount(&m_csObjectCreation, 0)) m_initialised = true;
    else m_bInitFailed = true;
    _pAtlBaseModule = this;
}

CAtlBaseModule::~CAtlBaseModule() {
    if (m_initialised) DeleteCriticalSection(&m_csObjectCreation);
}

CAtlComModule::CAtlComModule(const GUID& libid, _ATL_OBJMAP_ENTRY* objMap) : m_libid(libid), m_pObjMap(objMap) {
    if (InitializeCriticalSectionAndSpinCount(&m_csObjMap, 0)) m_initialised = true;
    else CAtlBaseModule::m_bInitFailed = true;
    // The object map ends at the first entry with a null pclsid, and each class's start hook runs
    // once here.
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e)
        if (e->pfnObjectMain) e->pfnObjectMain(true);
    _pAtlComModule = this;
}

CAtlComModule::~CAtlComModule() {
    Term();
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e)
        if (e->pfnObjectMain) e->pfnObjectMain(false);
    if (m_initialised) DeleteCriticalSection(&m_csObjMap);
}

void CAtlComModule::Term() {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e->pclsid; ++e) {
        if (e->pCF) {
            // The stored pointer is encoded, so it is decoded before use. The entry is cleared
            // before Release, so Term, which runs once at shutdown and again from the destructor,
            // releases each object only once.
            auto* cf = static_cast<IUnknown*>(DecodePointer(e->pCF));
            e->pCF = nullptr;
            cf->Release();
        }
    }
}

CAtlDllModule::CAtlDllModule() { _pAtlModule = this; }

CAtlDllModule::~CAtlDllModule() {
    if (m_pGIT) m_pGIT->Release();
}

HRESULT CAtlDllModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (CAtlBaseModule::m_bInitFailed) return E_UNEXPECTED;
    for (_ATL_OBJMAP_ENTRY* e = _pAtlComModule->m_pObjMap; e->pclsid; ++e) {
        if (!e->pfnGetClassObject || *e->pclsid != rclsid) continue;
        // Double-checked creation: the acquire load skips the lock once an object is cached, and
        // the recheck under m_csObjectCreation keeps two racing first calls from creating two
        // objects.
        if (!__atomic_load_n(&e->pCF, __ATOMIC_ACQUIRE)) {
            CRITICAL_SECTION* cs = &_pAtlBaseModule->m_csObjectCreation;
            EnterCriticalSection(cs);
            HRESULT hr = S_OK;
            if (!e->pCF) {
                IUnknown* created = nullptr;
                // The creator receives the instance creator as its first argument. A failure
                // stores nothing, so the next request tries again.
                hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                          reinterpret_cast<void**>(&created));
                if (SUCCEEDED(hr))
                    __atomic_store_n(&e->pCF, static_cast<IUnknown*>(EncodePointer(created)), __ATOMIC_RELEASE);
            }
            LeaveCriticalSection(cs);
            if (FAILED(hr)) return hr;
        }
        // The cache keeps its own reference, and QueryInterface adds the caller's.
        auto* cf = static_cast<IUnknown*>(DecodePointer(__atomic_load_n(&e->pCF, __ATOMIC_ACQUIRE)));
        return cf->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

// Registration runs under the system default thread locale, restored on every way out.
class SystemLocaleScope {
public:
    SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

// Returns everything before the last '/', so "/opt/lib/a.so" gives "/opt/lib"; a path without a
// slash gives an empty folder.
std::u16string FolderOf(const std::u16string& path) {
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// "Hearthline.so" -> "Hearthline.tlb" beside it.
std::u16string TypeLibraryFileBeside(const std::u16string& module) {
    size_t slash = module.find_last_of(u'/');
    // A dot counts only after the last slash, so "/a.b/lib" gives "/a.b/lib.tlb" instead of being
    // cut inside a folder name.
    size_t dot = module.find_last_of(u'.');
    std::u16string stem = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)
                              ? module.substr(0, dot)
                              : module;
    return stem + u".tlb";
}

// The module's type library and the path that registration records for it: resource TYPELIB 1 of
// the module, else the ".tlb" file beside it.
HRESULT LoadModuleTypeLibrary(ITypeLib** lib, std::u16string* path) {
    std::u16string module = AtlModulePath();
    if (module.empty()) return E_UNEXPECTED;
    HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, lib);
    if (SUCCEEDED(hr)) {
        *path = module;
        return hr;
    }
    std::u16string beside = TypeLibraryFileBeside(module);
    HRESULT hr2 = LoadTypeLibEx(beside.c_str(), REGKIND_NONE, lib);
    if (SUCCEEDED(hr2)) *path = beside;
    // When both loads fail, the error from the module itself is returned, not the one for the file
    // beside it.
    return SUCCEEDED(hr2) ? hr2 : hr;
}

bool PerUser() {
    bool perUser = false;
    // The return value is not checked. perUser starts false, so a call that leaves it untouched
    // means machine-wide registration.
    AtlGetPerUserRegistration(&perUser);
    return perUser;
}

}  // namespace

HRESULT CAtlDllModule::DllRegisterServer() {
    SystemLocaleScope locale;
    // The first failure returns at once and leaves whatever was written before it in place.
    HRESULT hr = UpdateRegistryFromResource(AppIdScriptResource(), TRUE);
    if (FAILED(hr)) return hr;
    for (_ATL_OBJMAP_ENTRY* e = _pAtlComModule->m_pObjMap; e->pclsid; ++e) {
        hr = e->pfnUpdateRegistry(TRUE);
        if (FAILED(hr)) return hr;
        // No class of this module declares component categories.
    }
    return RegisterTypeLibrary();
}

HRESULT CAtlDllModule::DllUnregisterServer() {
    SystemLocaleScope locale;
    HRESULT hr = S_OK;
    for (_ATL_OBJMAP_ENTRY* e = _pAtlComModule->m_pObjMap; e->pclsid; ++e) {
        hr = e->pfnUpdateRegistry(FALSE);
        if (FAILED(hr)) return hr;
    }
    hr = UnregisterTypeLibrary();
    if (FAILED(hr)) return hr;
    return UpdateRegistryFromResource(AppIdScriptResource(), FALSE);
}

HRESULT CAtlDllModule::RegisterTypeLibrary() {
    ITypeLib* lib = nullptr;
    std::u16string path;
    HRESULT hr = LoadModuleTypeLibrary(&lib, &path);
    if (FAILED(hr)) return hr;
    std::u16string helpDir = FolderOf(AtlModulePath());
    // The help folder is the module's folder. The per-user call takes non-const pointers, hence
    // data() there.
    hr = PerUser() ? RegisterTypeLibForUser(lib, path.data(), helpDir.data())
                   : RegisterTypeLib(lib, path.c_str(), helpDir.c_str());
    lib->Release();
    return hr;
}

HRESULT CAtlDllModule::UnregisterTypeLibrary() {
    ITypeLib* lib = nullptr;
    std::u16string path;
    HRESULT hr = LoadModuleTypeLibrary(&lib, &path);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    // Unregistration goes by the library's GUID, version, locale and system kind, not by its path.
    // The attributes are handed back before the library is released.
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = PerUser() ? UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                                  attr->syskind)
                       : UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                           attr->syskind);
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return hr;
}

registrar::Replacements CAtlDllModule::ScriptReplacements() {
    // A library path is never quoted (LoadLibrary cannot take quotes), so MODULE and Module_Raw
    // are the same; quotes inside are doubled for the script's quoted texts.
    std::u16string module = registrar::EscapeSingleQuotes(AtlModulePath());
    return {{u"APPID", AppId()}, {u"MODULE", module}, {u"Module_Raw", module}};
}

HRESULT CAtlDllModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister) {
    HINSTANCE module = AtlModuleInstance();
    HRSRC res = module ? FindResourceW(module, MAKEINTRESOURCEW(nResID), u"REGISTRY") : nullptr;
    // When the resource is absent, the last error is reported, or ERROR_RESOURCE_DATA_NOT_FOUND if
    // none was set.
    if (!res) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
    int size = static_cast<int>(SizeofResource(module, res));
    std::u16string text;
    // The script is read in the ANSI code page: the first call measures the UTF-16 length and the
    // second converts into a buffer of that size. An empty resource runs as empty text.
    if (size > 0) {
        int chars = MultiByteToWideChar(CP_ACP, 0, bytes, size, nullptr, 0);
        text.resize(static_cast<size_t>(chars));
        MultiByteToWideChar(CP_ACP, 0, bytes, size, text.data(), chars);
    }
    return registrar::RunScriptText(text, ScriptReplacements(), bRegister != FALSE);
}

HRESULT CAtlDllModule::GetGITPtr(IGlobalInterfaceTable** ppGIT) {
    if (!ppGIT) return E_POINTER;
    *ppGIT = nullptr;
    HRESULT hr = S_OK;
    // Creation shares the object map's lock, so two first requests create only one table. A failed
    // creation leaves m_pGIT null and is tried again next time.
    EnterCriticalSection(&_pAtlComModule->m_csObjMap);
    if (!m_pGIT)
        hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                              reinterpret_cast<void**>(&m_pGIT));
    if (SUCCEEDED(hr)) {
        *ppGIT = m_pGIT;
        m_pGIT->AddRef();
    }
    LeaveCriticalSection(&_pAtlComModule->m_csObjMap);
    return hr;
}

HINSTANCE AtlModuleInstance() {
    HMODULE module = nullptr;
    // The address of a static here identifies the library that holds this code rather than the
    // main program. The unchanged-refcount flag means no FreeLibrary is owed.
    static const int anchor = 0;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
    return module;
}

std::u16string AtlModulePath() {
    HINSTANCE module = AtlModuleInstance();
    if (!module) return std::u16string();
    std::u16string path(4096, u'\0');
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // Zero means failure, and a count equal to the buffer size means the path was cut off. Both
    // give an empty path, which LoadModuleTypeLibrary turns into E_UNEXPECTED.
    if (n == 0 || n >= path.size()) return std::u16string();
    path.resize(n);
    return path;
}
