// Class objects that the process serves itself (CoRegisterClassObject).
#pragma once

#include "win32/objbase.h"

namespace hl {

// The class object registered for clsid in one of the contexts, AddRef'd; null when none is.
// A single-use registration is handed out once and then withdrawn.
IUnknown* TakeRegisteredClassObject(REFCLSID clsid, DWORD clsContext);

}  // namespace hl
