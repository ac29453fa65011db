// Owners of CryptoAPI handles, released on every way out.
#pragma once

#include "win32/wincrypt.h"

// Each owner holds one handle; 0 means none and nothing is released. Copying is deleted so a
// handle is released exactly once.
struct CryptProviderHandle {
    HCRYPTPROV handle = 0;
    CryptProviderHandle() = default;
    CryptProviderHandle(const CryptProviderHandle&) = delete;
    CryptProviderHandle& operator=(const CryptProviderHandle&) = delete;
    ~CryptProviderHandle() {
        if (handle) CryptReleaseContext(handle, 0);
    }
};

// Destroyed at scope end with CryptDestroyKey. Locals die in reverse order, so a key declared
// after its provider owner is destroyed first.
struct CryptKeyHandle {
    HCRYPTKEY handle = 0;
    CryptKeyHandle() = default;
    CryptKeyHandle(const CryptKeyHandle&) = delete;
    CryptKeyHandle& operator=(const CryptKeyHandle&) = delete;
    ~CryptKeyHandle() {
        if (handle) CryptDestroyKey(handle);
    }
};

// Same rule for a hash, released with CryptDestroyHash.
struct CryptHashHandle {
    HCRYPTHASH handle = 0;
    CryptHashHandle() = default;
    CryptHashHandle(const CryptHashHandle&) = delete;
    CryptHashHandle& operator=(const CryptHashHandle&) = delete;
    ~CryptHashHandle() {
        if (handle) CryptDestroyHash(handle);
    }
};
