// Type library files (what LoadTypeLibEx reads): any bytes must be read or refused, never crash.
#include <cstdint>

#include "typelib/msft_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hl::TypeLibraryData library;
    HRESULT hr = hl::ReadMsftTypeLibrary(data, size, &library);
    if (hr != S_OK && hr != TYPE_E_CANTLOADLIBRARY && hr != TYPE_E_INVDATAREAD) __builtin_trap();
    return 0;
}
