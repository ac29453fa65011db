// QamPowerService.so: the entry points through which COM finds the power service and through which
// `hearthline register` records it under HKEY_CLASSES_ROOT.
#include <atomic>
#include <string>

#include "AgentClassObject.h"
#include "QamPowerService.h"
#include "registrar/RegistrarRun.h"
#include "win32/resources.h"

namespace {

// Resource id of the "REGISTRY" script that registration runs.
constexpr UINT kRegistrationScript = 101;
// The module's lock count: live objects, factory references and LockServer(TRUE) calls each add
// one.
std::atomic<LONG> g_locks{0};

// One factory for the module. Its AddRef and Release move `g_locks` too.
agent_module::ClassObject<CQamPowerService, LockPowerServiceModule, UnlockPowerServiceModule> g_factory;

// Finds this module from the address of a local static, then reads its registration script. The
// script is converted from the ANSI code page in two calls: the first sizes the text, the second
// fills it. It runs with MODULE replaced by the module path, with single quotes escaped.
// `registering` chooses between registering and unregistering.
HRESULT UpdateRegistry(bool registering) {
    static const int anchor = 0;
    HMODULE module = agent_module::ModuleOf(&anchor);
    const std::u16string path = agent_module::ModuleFile(module);
    if (path.empty()) return E_UNEXPECTED;
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(kRegistrationScript), u"REGISTRY");
    // Falls back to ERROR_RESOURCE_DATA_NOT_FOUND so that a failure never maps to success.
    if (!res) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
    const int size = static_cast<int>(SizeofResource(module, res));
    std::u16string text;
    if (size > 0) {
        const int chars = MultiByteToWideChar(CP_ACP, 0, bytes, size, nullptr, 0);
        text.resize(static_cast<size_t>(chars));
        MultiByteToWideChar(CP_ACP, 0, bytes, size, text.data(), chars);
    }
    const std::u16string quoted = registrar::EscapeSingleQuotes(path);
    return registrar::RunScriptText(text, {{u"MODULE", quoted}}, registering);
}

}  // namespace

void LockPowerServiceModule() { ++g_locks; }
void UnlockPowerServiceModule() { --g_locks; }

#define QAM_EXPORT extern "C" __attribute__((visibility("default")))

QAM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_QamPowerService) return CLASS_E_CLASSNOTAVAILABLE;
    // The factory's QueryInterface adds a reference, which also locks the module.
    return g_factory.QueryInterface(riid, ppv);
}

// The module can be unloaded only when no object, factory reference or server lock remains.
QAM_EXPORT HRESULT DllCanUnloadNow() { return g_locks.load() == 0 ? S_OK : S_FALSE; }
QAM_EXPORT HRESULT DllRegisterServer() { return UpdateRegistry(true); }
QAM_EXPORT HRESULT DllUnregisterServer() { return UpdateRegistry(false); }
