// QamTransport.so: the class object of the network transport and the module's four entry points.
// Registration writes HKCR\CLSID\{...}\InprocServer32 (this module's path, ThreadingModel "Both"),
// which is what activation reads.
#include <string>

#include "AgentClassObject.h"
#include "NetworkTransport.h"

namespace transport {

namespace {

constexpr WCHAR kClassKey[] = u"CLSID\\{F8F1F2D6-FF7F-405B-BDBA-0CC4DFC533A7}";

agent_module::ClassObject<NetworkTransport, ModuleLock, ModuleUnlock> g_factory;

std::u16string ModulePath() {
    static const int anchor = 0;
    return agent_module::ModuleFile(agent_module::ModuleOf(&anchor));
}

LSTATUS SetText(HKEY key, LPCWSTR name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

HRESULT Register() {
    const std::u16string module = ModulePath();
    if (module.empty()) return E_UNEXPECTED;
    HKEY classKey = nullptr, serverKey = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &classKey, nullptr);
    if (rc == ERROR_SUCCESS) rc = SetText(classKey, nullptr, u"NetworkTransport Class");
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(classKey, u"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr);
    if (rc == ERROR_SUCCESS) rc = SetText(serverKey, nullptr, module);
    if (rc == ERROR_SUCCESS) rc = SetText(serverKey, u"ThreadingModel", u"Both");
    if (serverKey) RegCloseKey(serverKey);
    if (classKey) RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT Unregister() {
    LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

}  // namespace transport

#define HL_EXPORT extern "C" __attribute__((visibility("default")))

HL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_NetworkTransport) return CLASS_E_CLASSNOTAVAILABLE;
    return transport::g_factory.QueryInterface(iid, ppv);
}

HL_EXPORT HRESULT DllCanUnloadNow() { return transport::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HL_EXPORT HRESULT DllRegisterServer() { return transport::Register(); }

HL_EXPORT HRESULT DllUnregisterServer() { return transport::Unregister(); }
