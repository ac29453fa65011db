// ITypeLib and ITypeInfo over a library read from MSFT data.
#pragma once

#include "msft_reader.h"

namespace hl {

// A new type library object (reference count 1) holding data.
ITypeLib* CreateTypeLibrary(TypeLibraryData data);

}  // namespace hl
