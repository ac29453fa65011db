#include "core/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hl {

void* LazyLibrary::Symbol(const char* name) {

    std::call_once(loaded_, [&] {
        // Local: its names stay out of the process's global scope, as they were for the layer.
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    });
    void* address = handle_ ? dlsym(handle_, name) : nullptr;
    if (!address) {
        const char* reason = dlerror();
        std::fprintf(stderr, "hearthline-platform: cannot use %s from %s: %s\n", name, soname_,
                     reason ? reason : "not loaded");
        std::abort();
    }
    return address;
}

}  // namespace hl
