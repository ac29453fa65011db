// QamPowerService.so: the entry points through which COM finds the power service and through which
// `hearthline register` records it under HKEY_CLASSES_ROOT.
#include <atomic>
#include <new>
#include <string>

#include "QamPowerService.h"
#include "registrar/RegistrarRun.h"
#include "win32/resources.h"

namespace {

constexpr UINT kRegistrationScript = 101;
std::atomic<LONG> g_locks{0};

class PowerServiceFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is one static object: references to it do not count.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* service = new (std::nothrow) CQamPowerService;
        if (!service) return E_OUTOFMEMORY;
        const HRESULT hr = service->QueryInterface(riid, ppv);
        service->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) LockPowerServiceModule();
        else UnlockPowerServiceModule();
        return S_OK;
    }
};

PowerServiceFactory g_factory;

HMODULE ThisModule() {
    HMODULE module = nullptr;
    static const int anchor = 0;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
    return module;
}

HRESULT UpdateRegistry(bool registering) {
    HMODULE module = ThisModule();
    std::u16string path(4096, u'\0');
    DWORD n = module ? GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())) : 0;
    if (n == 0 || n >= path.size()) return E_UNEXPECTED;
    path.resize(n);
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(kRegistrationScript), u"REGISTRY");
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
    return g_factory.QueryInterface(riid, ppv);
}

QAM_EXPORT HRESULT DllCanUnloadNow() { return g_locks.load() == 0 ? S_OK : S_FALSE; }
QAM_EXPORT HRESULT DllRegisterServer() { return UpdateRegistry(true); }
QAM_EXPORT HRESULT DllUnregisterServer() { return UpdateRegistry(false); }
