/*
 * Looks up an interface's type information in the registered HearthlineLib 1.0 and releases the
 * library.
 */
#include "handlers/TaskHandlerFaces.h"

HRESULT GetHearthlineTypeInfo(REFIID iid, ITypeInfo** ppTInfo) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(LIBID_HearthlineLib, 1, 0, LOCALE_USER_DEFAULT, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(iid, ppTInfo);
    lib->Release();
    return hr;
}
