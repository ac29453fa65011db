/*
 * Imports plain-text AES keys, and HMAC-only keys given as CALG_RC2, into registered CryptKey
 * objects, and reads and sets their IV, mode and padding. CryptImportKey parses the blob as a
 * BLOBHEADER, a DWORD length and that many key bytes. CryptSetKeyParam and CryptGetKeyParam then
 * work on the object under its lock. Setting the IV or the mode resets feedback to the IV, which
 * restarts CBC chaining for the cipher calls that use the key.
 */
#include <cstring>

#include "crypto_objects.h"
#include "hl/faults.h"

using namespace hl::crypto;

namespace {

// The key length an AES algorithm takes, or 0 for another algorithm.
size_t AesKeyLength(ALG_ID algorithm) {
    switch (algorithm) {
    case CALG_AES_128: return 16;
    case CALG_AES_192: return 24;
    case CALG_AES_256: return 32;
    default: return 0;
    }
}

// Copies rather than casts, so an unaligned position in the blob can be read; the bytes are taken
// in host order.
DWORD ReadDword(const BYTE* p) {
    DWORD value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
    uint32_t injected = 0;
    // A failure injected by name through hl::TakeFault returns before any check, so *phKey is not
    // cleared on that path.
    if (hl::TakeFault("CryptImportKey", &injected)) return Fail(injected);
    if (!Find<CryptProvider>(hProv)) return Fail(NTE_BAD_UID);
    if (!pbData || !phKey) return Fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    // Only CRYPT_EXPORTABLE and CRYPT_IPSEC_HMAC_KEY are accepted.
    if (dwFlags & ~DWORD(CRYPT_EXPORTABLE | CRYPT_IPSEC_HMAC_KEY)) return Fail(NTE_BAD_FLAGS);
    // The header and the length word must both be present before either is read. With the 8-byte
    // BLOBHEADER, any blob under 12 bytes fails here.
    if (dwDataLen < sizeof(BLOBHEADER) + sizeof(DWORD)) return Fail(NTE_BAD_LEN);
    BLOBHEADER header;
    std::memcpy(&header, pbData, sizeof header);
    if (header.bType != PLAINTEXTKEYBLOB) return Fail(NTE_BAD_TYPE);
    if (header.bVersion != CUR_BLOB_VERSION) return Fail(NTE_BAD_VER);
    // A plain-text key is not wrapped: there is no key to unwrap it with.
    if (hPubKey != 0) return Fail(ERROR_INVALID_PARAMETER);

    const DWORD keyLength = ReadDword(pbData + sizeof header);
    // This cannot underflow after the length check above. Bytes after the key are ignored, while a
    // blob one byte short of a 32-byte key has only 31 available and fails.
    const size_t available = dwDataLen - sizeof header - sizeof(DWORD);
    if (keyLength > available) return Fail(NTE_BAD_LEN);

    auto key = std::make_shared<CryptKey>();
    key->algorithm = header.aiKeyAlg;
    // CALG_RC2 is accepted only as raw HMAC key material with CRYPT_IPSEC_HMAC_KEY. It may have
    // any nonzero length and runs no cipher.
    if (header.aiKeyAlg == CALG_RC2) {
        if (!(dwFlags & CRYPT_IPSEC_HMAC_KEY)) return Fail(NTE_BAD_ALGID);
        if (keyLength == 0) return Fail(NTE_BAD_DATA);
        key->hmacOnly = true;
    } else {
        const size_t expected = AesKeyLength(header.aiKeyAlg);
        if (expected == 0) return Fail(NTE_BAD_ALGID);
        // An AES key must match its algorithm's length exactly: 16, 24 or 32 bytes.
        if (keyLength != expected) return Fail(NTE_BAD_DATA);
    }
    const BYTE* bytes = pbData + sizeof header + sizeof(DWORD);
    key->key.assign(bytes, bytes + keyLength);
    *phKey = Register(std::move(key));
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    if (!Unregister<CryptKey>(hKey)) return Fail(NTE_BAD_KEY);
    return TRUE;
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    const std::shared_ptr<CryptKey> key = Find<CryptKey>(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(key->lock);
    switch (dwParam) {
    case KP_IV:
        // Reads exactly kAesBlock bytes from pbData, which must hold that many.
        std::memcpy(key->iv, pbData, kAesBlock);
        std::memcpy(key->feedback, key->iv, kAesBlock);
        return TRUE;
    case KP_MODE: {
        const DWORD mode = ReadDword(pbData);
        if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB) return Fail(NTE_BAD_DATA);
        key->mode = mode;
        // Changing the mode also restarts the chaining from the IV.
        std::memcpy(key->feedback, key->iv, kAesBlock);
        return TRUE;
    }
    case KP_PADDING:
        // Only PKCS#5 padding is accepted, and nothing is stored.
        if (ReadDword(pbData) != PKCS5_PADDING) return Fail(NTE_BAD_DATA);
        return TRUE;
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    const std::shared_ptr<CryptKey> key = Find<CryptKey>(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> g(key->lock);
    DWORD value = 0;
    switch (dwParam) {
    case KP_IV: return OutParameter(key->iv, kAesBlock, pbData, pdwDataLen);
    case KP_MODE: value = key->mode; break;
    case KP_PADDING: value = key->padding; break;
    case KP_ALGID: value = key->algorithm; break;
    // The block length is in bits: 128 for AES, from its 16-byte block, and 64 for a key that
    // serves only HMACs.
    case KP_BLOCKLEN: value = key->hmacOnly ? 64 : kAesBlock * 8; break;
    // The key length is in bits, so 32 bytes give 256.
    case KP_KEYLEN: value = static_cast<DWORD>(key->key.size() * 8); break;
    default: return Fail(NTE_BAD_TYPE);
    }
    return OutParameter(&value, sizeof value, pbData, pdwDataLen);
}
