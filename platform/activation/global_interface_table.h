// The process's one global interface table (CLSID_StdGlobalInterfaceTable).
#pragma once

#include "win32/objbase.h"

namespace hl {

// The table's class object; it lives as long as the process.
IClassFactory* GlobalInterfaceTableClassObject();

}  // namespace hl
