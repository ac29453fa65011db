// The DLL module machinery in the ATL pattern: the object map, the base and component module
// state created at static start-up, and the module base class with the lock count, the class
// object cache, registration through registrar scripts and the type library.
#pragma once

#include <string>

#include "atl/atl_object.h"
#include "registrar/RegistrarScript.h"

struct _ATL_CATMAP_ENTRY;

// One class of the module.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;  // the cached class object, held encoded (EncodePointer)
    DWORD dwRegister;
    const WCHAR*(WINAPI* pfnGetObjectDescription)();
    const _ATL_CATMAP_ENTRY*(WINAPI* pfnGetCategoryMap)();
    void(WINAPI* pfnObjectMain)(bool bStarting);
};

// The base module state: the critical section that guards class-object creation, and the flag
// that tells initialisation failed.
class CAtlBaseModule {
public:
    CAtlBaseModule();
    ~CAtlBaseModule();
    CRITICAL_SECTION m_csObjectCreation{};
    static bool m_bInitFailed;

private:
    bool m_initialised = false;
};

// The component module state: its own critical section, the type library identity and the object
// map, whose start hooks run here.
class CAtlComModule {
public:
    CAtlComModule(const GUID& libid, _ATL_OBJMAP_ENTRY* objMap);
    ~CAtlComModule();
    // Releases the cached class objects.
    void Term();

    CRITICAL_SECTION m_csObjMap{};
    GUID m_libid;
    _ATL_OBJMAP_ENTRY* m_pObjMap;

private:
    bool m_initialised = false;
};

extern CAtlBaseModule* _pAtlBaseModule;
extern CAtlComModule* _pAtlComModule;

class CAtlDllModule : public CAtlModule {
public:
    CAtlDllModule();
    ~CAtlDllModule();

    LONG Lock() override { return __atomic_add_fetch(&m_nLockCnt, 1, __ATOMIC_SEQ_CST); }
    LONG Unlock() override { return __atomic_sub_fetch(&m_nLockCnt, 1, __ATOMIC_SEQ_CST); }
    LONG GetLockCount() override { return __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST); }

    HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
    HRESULT DllRegisterServer();
    HRESULT DllUnregisterServer();

    // The process's global interface table, created on first request and kept until the module ends.
    HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);

    // Runs the registrar script resource with the module's replacements (%APPID%, %MODULE%, Module_Raw).
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister);

protected:
    // The module's own script and AppID (the module object's registration).
    virtual UINT AppIdScriptResource() const = 0;
    virtual const WCHAR* AppId() const = 0;

private:
    HRESULT RegisterTypeLibrary();
    HRESULT UnregisterTypeLibrary();
    registrar::Replacements ScriptReplacements();

    LONG m_nLockCnt = 0;
    IGlobalInterfaceTable* m_pGIT = nullptr;
};

// The instance handle and the file path of this module.
HINSTANCE AtlModuleInstance();
std::u16string AtlModulePath();
