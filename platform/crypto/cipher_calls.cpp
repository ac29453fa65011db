/*
 * Carries out CryptEncrypt and CryptDecrypt. Each looks up the key and the optional hash by handle
 * and checks both, then runs the blocks under the key's lock. The hash is fed plaintext: before
 * encryption, and after decryption once the padding is gone. A final call adds or strips PKCS#7
 * padding and sends the chaining back to the IV, even when the cipher fails. CryptDecrypt first
 * asks the fault hook under its own name and fails with any code it gives.
 */
#include "block_cipher.h"
#include "hl/faults.h"

using namespace hl::crypto;

namespace {

// Why a key cannot run a cipher call, or 0.
DWORD CipherKeyError(const std::shared_ptr<CryptKey>& key, DWORD dwFlags) {
    // Only a dwFlags of 0 is accepted, and keys that are HMAC bytes cannot cipher.
    if (!key) return static_cast<DWORD>(NTE_BAD_KEY);
    if (dwFlags != 0) return static_cast<DWORD>(NTE_BAD_FLAGS);
    if (key->hmacOnly) return static_cast<DWORD>(NTE_BAD_ALGID);
    return 0;
}

// The hash a call feeds (null for none), or why the handle names none.
DWORD FedHash(HCRYPTHASH hHash, std::shared_ptr<CryptHash>* hash) {
    // Handle 0 means no hash, and the pointer stays null.
    if (hHash == 0) return 0;
    *hash = Find<CryptHash>(hHash);
    return *hash ? 0 : static_cast<DWORD>(NTE_BAD_HASH);
}

}  // namespace

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen) {
    const std::shared_ptr<CryptKey> key = Find<CryptKey>(hKey);
    std::shared_ptr<CryptHash> hash;
    if (DWORD error = CipherKeyError(key, dwFlags)) return Fail(error);
    if (DWORD error = FedHash(hHash, &hash)) return Fail(error);
    if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);

    const DWORD length = *pdwDataLen;
    if (!Final && length % kAesBlock != 0) return Fail(NTE_BAD_DATA);
    // Keeps the padded total within a DWORD.
    if (Final && length > 0xFFFFFFFFu - kAesBlock) return Fail(NTE_BAD_LEN);
    // PKCS#7 always pads: a whole last block gets a block of padding of its own.
    const DWORD total = Final ? static_cast<DWORD>((length / kAesBlock + 1) * kAesBlock) : length;
    if (!pbData) {
        *pdwDataLen = total;
        return TRUE;
    }
    if (total > dwBufLen) {
        *pdwDataLen = total;
        return Fail(ERROR_MORE_DATA);
    }
    // Hashed before encryption overwrites the plaintext, and outside the key's lock.
    if (hash && !HashBytes(*hash, pbData, length)) return FALSE;

    std::lock_guard<std::mutex> g(key->lock);
    if (Final) {
        const BYTE pad = static_cast<BYTE>(total - length);
        for (DWORD i = length; i < total; ++i) pbData[i] = pad;
    }
    const bool ran = RunBlocks(*key, true, pbData, total);
    if (Final) RestartChaining(*key);
    if (!ran) return FALSE;
    *pdwDataLen = total;
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen) {
    uint32_t injected = 0;
    if (hl::TakeFault("CryptDecrypt", &injected)) return Fail(injected);
    const std::shared_ptr<CryptKey> key = Find<CryptKey>(hKey);
    std::shared_ptr<CryptHash> hash;
    if (DWORD error = CipherKeyError(key, dwFlags)) return Fail(error);
    if (DWORD error = FedHash(hHash, &hash)) return Fail(error);
    if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);

    const DWORD length = *pdwDataLen;
    // A final block is needed to hold the padding.
    if (length % kAesBlock != 0 || (Final && length == 0)) return Fail(NTE_BAD_DATA);
    if (length > 0 && !pbData) return Fail(ERROR_INVALID_PARAMETER);

    DWORD plain = length;
    {
        std::lock_guard<std::mutex> g(key->lock);
        const bool ran = RunBlocks(*key, false, pbData, length);
        if (Final) RestartChaining(*key);
        if (!ran) return FALSE;
        if (Final) {
            // When the padding is invalid the call fails, with the chaining already reset and the
            // buffer holding the decrypted bytes.
            const size_t padding = PaddingLength(pbData + length - kAesBlock);
            if (padding == 0) return Fail(NTE_BAD_DATA);
            plain = static_cast<DWORD>(length - padding);
        }
    }
    if (hash && !HashBytes(*hash, pbData, plain)) return FALSE;
    *pdwDataLen = plain;
    return TRUE;
}
