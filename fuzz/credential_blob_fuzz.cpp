// The blob decoder: any bytes decrypt or fail with a status, never crash; a blob that passes the
// integrity check can only have been made with the key.
#include <cstdint>

#include "qamutility/credential_decoding.h"
#include "win32/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static KeyStore* store = [] {
        auto* s = new KeyStore;
        KeyIdentifier id{};
        BYTE key[32];
        for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
        s->AddKey(id, key, sizeof(key));
        s->SetLegacy(key, sizeof(key));
        return s;
    }();
    WipedBytes plain;
    for (DWORD flags : {0u, kDecryptAllowLegacy, kDecryptReportMissingKey})
        if (DecryptProtectedData(*store, data, static_cast<DWORD>(size), flags, plain) != ERROR_SUCCESS && !plain.empty())
            __builtin_trap();
    return 0;
}
