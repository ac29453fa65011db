// The objects behind HCRYPTPROV, HCRYPTKEY and HCRYPTHASH, and the handle tables that find them:
// a handle is a number, never a pointer, so a stale or foreign handle is refused with the
// CryptoAPI code instead of being followed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <openssl/evp.h>

#include "wiped_bytes.h"
#include "win32/wincrypt.h"

namespace hl::crypto {

inline constexpr size_t kAesBlock = 16;

struct CryptProvider {
    DWORD flags = 0;
};

struct CryptKey {
    std::mutex lock;
    ALG_ID algorithm = 0;
    WipedBytes key;
    // An RC2 blob imported with CRYPT_IPSEC_HMAC_KEY: bytes for an HMAC, not a cipher key.
    bool hmacOnly = false;
    DWORD mode = CRYPT_MODE_CBC;
    DWORD padding = PKCS5_PADDING;
    uint8_t iv[kAesBlock] = {};
    // The chaining block for the next call: the IV again after a final block.
    uint8_t feedback[kAesBlock] = {};
};

struct CryptHash {
    ~CryptHash();
    std::mutex lock;
    ALG_ID algorithm = 0;        // CALG_HMAC or a plain hash
    ALG_ID digestAlgorithm = 0;  // the hash computed; an HMAC's is 0 until HP_HMAC_INFO names it
    WipedBytes hmacKey;
    EVP_MD_CTX* digest = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    bool finished = false;
    WipedBytes value;
};

// The EVP digest of a CryptoAPI hash algorithm, or null when it is not offered.
const EVP_MD* DigestOf(ALG_ID algorithm);

// Adds data to a hash; false (with the last error set) when the hash cannot take it.
bool HashBytes(CryptHash& hash, const BYTE* data, DWORD size);

template <class T>
std::shared_ptr<T> Find(ULONG_PTR handle);
template <class T>
ULONG_PTR Register(std::shared_ptr<T> object);
template <class T>
bool Unregister(ULONG_PTR handle);

// Sets the last error and answers FALSE, the shape of every failing CryptoAPI call.
BOOL Fail(DWORD code);
// Copies a parameter out: a null buffer measures, a short one gives ERROR_MORE_DATA.
BOOL OutParameter(const void* data, DWORD size, BYTE* pbData, DWORD* pdwDataLen);

}  // namespace hl::crypto
