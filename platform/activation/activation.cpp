#include <string>

#include "apartment.h"
#include "global_interface_table.h"
#include "inproc_servers.h"
#include "registered_classes.h"
#include "win32/msxml.h"
#include "win32/objbase.h"

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!hl::ThreadMayUseCom()) return CO_E_NOTINITIALIZED;
    if (rclsid == CLSID_StdGlobalInterfaceTable)
        return hl::GlobalInterfaceTableClassObject()->QueryInterface(riid, ppv);
    // The XML document is part of the system here, as MSXML is on Windows: always available,
    // whatever the registry says.
    if (IClassFactory* xml = hl::XmlDocumentClassObject(rclsid)) {
        HRESULT hr = xml->QueryInterface(riid, ppv);
        xml->Release();
        return hr;
    }
    if (IUnknown* own = hl::TakeRegisteredClassObject(rclsid, dwClsContext)) {
        HRESULT hr = own->QueryInterface(riid, ppv);
        own->Release();
        return hr;
    }
    // Only in-process servers exist here; a class registered for another context alone is not
    // available, as on a machine where its server is not installed.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    return hl::GetInprocClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT OleRun(LPUNKNOWN pUnknown) {
    if (!pUnknown) return E_INVALIDARG;
    IRunnableObject* runnable = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable)
        return S_OK;
    HRESULT hr = runnable->Run(nullptr);
    runnable->Release();
    return hr;
}
