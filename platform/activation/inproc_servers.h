// In-process servers: modules named by HKCR\CLSID\{...}\InprocServer32, loaded once per process.
#pragma once

#include "win32/objbase.h"

namespace hl {

// Loads the class's server (unless already loaded) and asks its DllGetClassObject.
HRESULT GetInprocClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace hl
