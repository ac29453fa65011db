// The library's entry points and its static start-up.
//
// On Windows the library entry point refuses to load (returns FALSE) when the module's
// initialisation failed. dlopen offers no way to refuse, so the start-up records the failure and
// DllGetClassObject answers E_UNEXPECTED: the module then hands out nothing, which is what a
// library that did not load gives its callers.
#include <new>

#include "ObjectMap.h"
#include "handlers/HearthlineLib.h"
#include "TaskAgentModule.h"

namespace {

// Storage for the module state, constructed in the stated order by the start-up below and
// destroyed in reverse order at unload.
alignas(CAtlBaseModule) unsigned char g_baseStorage[sizeof(CAtlBaseModule)];
alignas(CAtlComModule) unsigned char g_comStorage[sizeof(CAtlComModule)];
alignas(CZenvar_ScriptTask_TaskAgentModule) unsigned char g_moduleStorage[sizeof(CZenvar_ScriptTask_TaskAgentModule)];
CZenvar_ScriptTask_TaskAgentModule* g_module = nullptr;

__attribute__((constructor)) void ModuleStartUp() {
    new (g_baseStorage) CAtlBaseModule;
    new (g_comStorage) CAtlComModule(LIBID_HearthlineLib, g_objectMap);
    g_module = new (g_moduleStorage) CZenvar_ScriptTask_TaskAgentModule;
}

__attribute__((destructor)) void ModuleShutDown() {
    // The cached class objects go first, while the module object they unlock still exists.
    reinterpret_cast<CAtlComModule*>(g_comStorage)->Term();
    g_module->~CZenvar_ScriptTask_TaskAgentModule();
    reinterpret_cast<CAtlComModule*>(g_comStorage)->~CAtlComModule();
    reinterpret_cast<CAtlBaseModule*>(g_baseStorage)->~CAtlBaseModule();
}

}  // namespace

CZenvar_ScriptTask_TaskAgentModule& TaskAgentModule() { return *g_module; }

#define HL_EXPORT extern "C" __attribute__((visibility("default")))

HL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_module->DllGetClassObject(rclsid, riid, ppv);
}

HL_EXPORT HRESULT DllCanUnloadNow() { return g_module->DllCanUnloadNow(); }

HL_EXPORT HRESULT DllRegisterServer() { return g_module->DllRegisterServer(); }

HL_EXPORT HRESULT DllUnregisterServer() { return g_module->DllUnregisterServer(); }
