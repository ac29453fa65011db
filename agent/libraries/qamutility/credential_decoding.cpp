/*
 * Decrypts credential blobs with keys from a KeyStore through the system AES provider, and builds
 * base64 string decoding on top of that. In the current form, an HMAC-SHA-256 under the AES key
 * named by the blob's trailing identifier is checked before anything is decrypted. When that fails
 * as bad data and the caller allows it, the whole blob is tried once more as the legacy form under
 * the store's legacy key. A plaintext equal to the empty marker comes back empty.
 */
#include "qamutility/credential_decoding.h"
#include "qamutility/crypt_handles.h"

#include <cstring>
#include <exception>

#include "qamutility/agentlog.h"
#include "qamutility/base64.h"
#include "win32/comdef.h"
#include "win32/wincrypt.h"

namespace {

constexpr char16_t kSource[] = u"CryptHelper";

// Wraps the raw key as a plaintext key blob, and the handle lands in the caller's CryptKeyHandle.
bool ImportKey(HCRYPTPROV provider, const WipedBytes& key, CryptKeyHandle& imported) {
    WipedBytes blob = AesKeyBlob(key);
    return CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported.handle) != FALSE;
}

// Compares every byte whatever the first difference, so the time taken tells nothing about where
// a forged HMAC goes wrong.
bool ConstantTimeEqual(const BYTE* a, const BYTE* b, size_t size) {
    BYTE difference = 0;
    for (size_t i = 0; i < size; ++i) difference |= static_cast<BYTE>(a[i] ^ b[i]);
    return difference == 0;
}

// Decrypts `size` bytes as one final block into `plain`.
DWORD DecryptFinal(HCRYPTKEY key, const BYTE* data, size_t size, WipedBytes& plain) {
    // CryptDecrypt works in place and, for a final block, strips the padding, so the copy shrinks
    // to the returned length.
    WipedBytes buffer(data, size);
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!CryptDecrypt(key, 0, TRUE, 0, buffer.data(), &length)) return GetLastError();
    buffer.shrink(length);
    plain = std::move(buffer);
    return ERROR_SUCCESS;
}

DWORD DecryptCurrentForm(HCRYPTPROV provider, const KeyStore& store, const BYTE* data, DWORD size, DWORD flags,
                         WipedBytes& plain) {
    // Layout as read below: a 2-byte little-endian version, the IV from byte 2, ciphertext from
    // kCredentialHeaderBytes, the HMAC at size minus kCredentialTrailerBytes, and the key
    // identifier in the last kKeyIdentifierBytes.
    if (!data || size == 0) return ERROR_INVALID_PARAMETER;
    if (size < kCredentialMinBlobBytes) return static_cast<DWORD>(NTE_BAD_DATA);
    if ((data[0] | (data[1] << 8)) != kCredentialBlobVersion) return static_cast<DWORD>(NTE_BAD_DATA);
    KeyIdentifier id;
    std::memcpy(id.data(), data + size - kKeyIdentifierBytes, id.size());
    const WipedBytes* keyBytes = store.Find(id);
    // An unknown key is bad data, which lets the caller fall back to the legacy form;
    // kDecryptReportMissingKey returns ERROR_FILE_NOT_FOUND instead, and that stops the fallback.
    if (!keyBytes) return (flags & kDecryptReportMissingKey) ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(NTE_BAD_DATA);

    CryptKeyHandle key;
    if (!ImportKey(provider, *keyBytes, key)) return GetLastError();
    if (!CryptSetKeyParam(key.handle, KP_IV, data + 2, 0)) return GetLastError();

    // The integrity check comes first: nothing of a blob that fails it is ever decrypted.
    CryptHashHandle hmac;
    HMAC_INFO info{CALG_SHA_256, nullptr, 0, nullptr, 0};
    // The HMAC covers everything before the trailer, that is, the header and the ciphertext.
    const DWORD signedBytes = size - static_cast<DWORD>(kCredentialTrailerBytes);
    if (!CryptCreateHash(provider, CALG_HMAC, key.handle, 0, &hmac.handle) ||
        !CryptSetHashParam(hmac.handle, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0) ||
        !CryptHashData(hmac.handle, data, signedBytes, 0))
        return GetLastError();
    // The buffer is larger than a SHA-256 value, and the size check below rejects a hash of any
    // other length.
    BYTE computed[64] = {};
    DWORD computedSize = sizeof(computed);
    if (!CryptGetHashParam(hmac.handle, HP_HASHVAL, computed, &computedSize, 0)) return GetLastError();
    if (computedSize != kCredentialHmacBytes || !ConstantTimeEqual(computed, data + signedBytes, kCredentialHmacBytes))
        return static_cast<DWORD>(NTE_BAD_DATA);

    // Only the bytes between the header and the HMAC are decrypted.
    return DecryptFinal(key.handle, data + kCredentialHeaderBytes, signedBytes - kCredentialHeaderBytes, plain);
}

DWORD DecryptLegacyForm(HCRYPTPROV provider, const KeyStore& store, const BYTE* data, DWORD size, WipedBytes& plain) {
    const WipedBytes* legacy = store.Legacy();
    // A store with no legacy key fails here with ERROR_INTERNAL_ERROR rather than with bad data.
    if (!legacy) return ERROR_INTERNAL_ERROR;
    CryptKeyHandle key;
    if (!ImportKey(provider, *legacy, key)) return GetLastError();
    DWORD status = DecryptFinal(key.handle, data, size, plain);
    if (status == ERROR_SUCCESS) LogMessage(LOG_SEVERITY_DEBUG, u"AgentStorage", u"Legacy decryption method was used");
    return status;
}

bool IsEmptyMarker(const WipedBytes& plain) {
    // Counts the marker's characters without its terminator, at two bytes each, so a
    // five-character marker gives ten bytes.
    constexpr size_t markerBytes = (sizeof(kCredentialEmptyMarker) / sizeof(char16_t) - 1) * 2;
    if (plain.size() != markerBytes) return false;
    for (size_t i = 0; i < markerBytes / 2; ++i) {
        char16_t c = static_cast<char16_t>(plain.data()[2 * i] | (plain.data()[2 * i + 1] << 8));
        if (c != kCredentialEmptyMarker[i]) return false;
    }
    return true;
}

bool DecryptBase64StringBody(LPCWSTR text, std::u16string& value) {
    // The output is wiped first, so every failure leaves it empty.
    WipeString(value);
    if (!text || !*text) {
        LogMessage(LOG_SEVERITY_ERROR, kSource, u"DecryptBase64String failed, invalid parameter");
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    WipedBytes blob;
    HRESULT decoded = Base64Decode(text, blob);
    if (FAILED(decoded)) {
        // The HRESULT is set as the last error both before and after logging, so the caller sees
        // it whatever the log call does.
        SetLastError(static_cast<DWORD>(decoded));
        LogErrorMessage(LOG_SEVERITY_ERROR, kSource, static_cast<DWORD>(decoded),
                        u"DecryptBase64String failed to decode data");
        SetLastError(static_cast<DWORD>(decoded));
        return false;
    }
    WipedBytes plain;
    DWORD status = DecryptProtectedData(blob.data(), static_cast<DWORD>(blob.size()), kDecryptAllowLegacy, plain);
    if (status != ERROR_SUCCESS) {
        LogErrorMessage(LOG_SEVERITY_ERROR, kSource, status, u"DecryptBase64String failed to decrypt data");
        SetLastError(status);
        return false;
    }
    // An odd byte at the end is half a character: only the whole characters count.
    const size_t characters = plain.size() / 2;
    value.resize(characters);
    for (size_t i = 0; i < characters; ++i)
        value[i] = static_cast<char16_t>(plain.data()[2 * i] | (plain.data()[2 * i + 1] << 8));
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace

WipedBytes AesKeyBlob(const WipedBytes& key) {
    // Any key size other than 16 or 24 bytes, an empty key included, is declared as AES-256.
    const ALG_ID algorithm = key.size() == 16 ? CALG_AES_128 : key.size() == 24 ? CALG_AES_192 : CALG_AES_256;
    // A plaintext key blob is this header, then the key length as a DWORD, then the key bytes.
    BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, algorithm};
    DWORD length = static_cast<DWORD>(key.size());
    WipedBytes blob(sizeof(header) + sizeof(length) + key.size());
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), &length, sizeof(length));
    if (!key.empty()) std::memcpy(blob.data() + sizeof(header) + sizeof(length), key.data(), key.size());
    return blob;
}

DWORD DecryptProtectedData(const KeyStore& store, const BYTE* data, DWORD size, DWORD flags, WipedBytes& plain) {
    plain.clear();
    CryptProviderHandle provider;
    // A verify context needs no stored key container, because only imported keys are used.
    if (!CryptAcquireContextW(&provider.handle, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return ERROR_INTERNAL_ERROR;
    // The legacy flag is stripped here, since the current form only looks at
    // kDecryptReportMissingKey.
    DWORD status = DecryptCurrentForm(provider.handle, store, data, size, flags & ~kDecryptAllowLegacy, plain);
    if (status == static_cast<DWORD>(NTE_BAD_DATA) && (flags & kDecryptAllowLegacy))
        status = DecryptLegacyForm(provider.handle, store, data, size, plain);
    if (status != ERROR_SUCCESS) {
        plain.clear();
        return status;
    }
    // A decrypted empty marker stands for an empty value.
    if (IsEmptyMarker(plain)) plain.clear();
    return ERROR_SUCCESS;
}

DWORD DecryptProtectedData(const BYTE* data, DWORD size, DWORD flags, WipedBytes& plain) {
    // Without a readable store there is no key: every blob then fails as bad data (or, for the
    // legacy form, as having no legacy key), as the status codes say.
    KeyStore store;
    LoadKeyStore(store);
    return DecryptProtectedData(store, data, size, flags, plain);
}

bool DecryptBase64String(LPCWSTR text, std::u16string& value) {
    // Any exception from decoding, decrypting or building the string is logged by its kind and
    // ends with an empty value and false.
    try {
        return DecryptBase64StringBody(text, value);
    } catch (const _com_error& error) {
        LogComErrorMessage(LOG_SEVERITY_ERROR, kSource, error, u"DecryptBase64String failed");
    } catch (const std::exception& error) {
        LogCrtErrorMessage(LOG_SEVERITY_ERROR, kSource, error, u"DecryptBase64String failed");
    } catch (...) {
        LogUnknownErrorMessage(LOG_SEVERITY_ERROR, kSource, u"DecryptBase64String failed");
    }
    WipeString(value);
    return false;
}
