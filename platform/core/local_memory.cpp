// LocalAlloc / LocalFree: fixed blocks from the C heap. Moveable blocks are not offered; a request
// for one gets a fixed block, which is what every caller of the system does with it anyway.
#include <cstdlib>

#include "win32/core.h"

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    size_t size = uBytes ? uBytes : 1;  // a zero-size request still yields a distinct block
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
