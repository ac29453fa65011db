// A system library that only some of the layer's calls need (OpenSSL for hashes, ciphers and random
// bytes, PAM for logons, libsystemd for sessions and services): loaded at the first call of one of
// its functions, so that a process that makes none (a script task without collected output, a
// registry command) does not load and relocate it and what it depends on at every start.
#pragma once

#include <mutex>

namespace hl {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    // The function's address. A library or function that is missing ends the process with the
    // reason, as the missing library would have ended it at start.
    void* Symbol(const char* name);

private:
    const char* soname_;
    std::once_flag loaded_;
    void* handle_ = nullptr;
};

}  // namespace hl

// Defines `accessor()`, the library loaded by `soname`. It is never destroyed, so that calls made at
// exit still reach it.
#define HL_LAZY_LIBRARY(accessor, soname)                                  \
    namespace {                                                            \
    hl::LazyLibrary& accessor() {                                          \
        static hl::LazyLibrary* library = new hl::LazyLibrary(soname);     \
        return *library;                                                   \
    }                                                                      \
    }

// The body of a function that stands for the library's own function of the same name and type.
#define HL_LAZY_CALL(library, name, ...)                                                        \
    static const auto call = reinterpret_cast<decltype(&::name)>((library).Symbol(#name)); \
    return call(__VA_ARGS__)
