/*
 * Implements the CryptoAPI hash calls on OpenSSL EVP. A hash object owns either a digest context,
 * made at creation, or an HMAC context, made only once HP_HMAC_INFO names its digest.
 * CryptCreateHash registers the object and CryptHashData feeds bytes through HashBytes. The first
 * CryptGetHashParam that reads HP_HASHVAL into a buffer finishes the hash through Finish and
 * caches the bytes in value. Every step after creation runs under the object's lock, and a
 * finished hash takes no more data; for an HMAC the calls go create with a key, set HP_HMAC_INFO,
 * hash, then read.
 */
#include <cstring>

#include <openssl/core_names.h>

#include "crypto_objects.h"

using namespace hl::crypto;

namespace hl::crypto {

// At most one of the two contexts is ever set, and OpenSSL's free functions do nothing on null, so
// both are freed unconditionally. This also cleans up objects that CryptCreateHash drops on an
// early failure.
CryptHash::~CryptHash() {
    EVP_MD_CTX_free(digest);
    EVP_MAC_CTX_free(mac);
}

// Maps the four supported CryptoAPI hash ids to OpenSSL digests. Any other id, CALG_HMAC included,
// gives null, which callers turn into NTE_BAD_ALGID or NTE_BAD_HASH_STATE.
const EVP_MD* DigestOf(ALG_ID algorithm) {
    switch (algorithm) {
    case CALG_SHA1: return EVP_sha1();
    case CALG_SHA_256: return EVP_sha256();
    case CALG_SHA_384: return EVP_sha384();
    case CALG_SHA_512: return EVP_sha512();
    default: return nullptr;
    }
}

bool HashBytes(CryptHash& hash, const BYTE* data, DWORD size) {
    std::lock_guard<std::mutex> g(hash.lock);
    // The state check comes before the zero-length shortcut, so even an empty update fails on a
    // finished hash or on an HMAC still waiting for HP_HMAC_INFO.
    if (hash.finished || (!hash.digest && !hash.mac)) return Fail(NTE_BAD_HASH_STATE);
    // Zero bytes succeed even with a null pointer; only a non-empty update needs data.
    if (size == 0) return true;
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    // An HMAC context, once it is set, takes the data; otherwise the digest context does.
    const int ok = hash.mac ? EVP_MAC_update(hash.mac, data, size) : EVP_DigestUpdate(hash.digest, data, size);
    return ok == 1 || Fail(NTE_FAIL);
}

}  // namespace hl::crypto

namespace {

// Starts the HMAC once its hash is known: keyed with the key's bytes, as CryptoAPI keys it.
bool StartHmac(CryptHash& hash, ALG_ID digestAlgorithm) {
    // Called by CryptSetHashParam with the lock held. An unsupported digest fails before any
    // context exists, so the caller may try again with another id.
    const EVP_MD* md = DigestOf(digestAlgorithm);
    if (!md) return Fail(NTE_BAD_ALGID);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac) return Fail(NTE_FAIL);
    hash.mac = EVP_MAC_CTX_new(hmac);
    // The new context holds its own reference to the fetched HMAC, so the fetch is released at
    // once.
    EVP_MAC_free(hmac);
    if (!hash.mac) return Fail(NTE_NO_MEMORY);
    // The digest is named by OpenSSL's own name for it, and a size of 0 lets OpenSSL take the
    // string's length.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_end()};
    // On failure the context is dropped and mac goes back to null, so HP_HMAC_INFO may be set
    // again.
    if (EVP_MAC_init(hash.mac, hash.hmacKey.data(), hash.hmacKey.size(), params) != 1) {
        EVP_MAC_CTX_free(hash.mac);
        hash.mac = nullptr;
        return Fail(NTE_FAIL);
    }
    // digestAlgorithm is set only on success; HP_HASHSIZE and a measuring HP_HASHVAL look it up.
    hash.digestAlgorithm = digestAlgorithm;
    return true;
}

// Finishes the hash on the first read of its value; later reads give the same bytes.
bool Finish(CryptHash& hash) {
    // The caller holds the lock. A repeat read returns the cached value without touching the
    // contexts again.
    if (hash.finished) return true;
    if (!hash.digest && !hash.mac) return Fail(NTE_BAD_HASH_STATE);
    // The buffer starts at the largest digest OpenSSL makes and shrinks to what was written, for
    // example 32 bytes for SHA-256 or 64 for SHA-512.
    hash.value.resize(EVP_MAX_MD_SIZE);
    if (hash.mac) {
        size_t written = 0;
        if (EVP_MAC_final(hash.mac, hash.value.data(), &written, hash.value.size()) != 1) return Fail(NTE_FAIL);
        hash.value.resize(written);
    } else {
        unsigned written = 0;
        if (EVP_DigestFinal_ex(hash.digest, hash.value.data(), &written) != 1) return Fail(NTE_FAIL);
        hash.value.resize(written);
    }
    // This is set only after a successful final call, so a failed final leaves the hash
    // unfinished.
    hash.finished = true;
    return true;
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (!Find<CryptProvider>(hProv)) return Fail(NTE_BAD_UID);
    if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    // The handle was cleared just above, so this check and every later failure leave *phHash at 0.
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    auto hash = std::make_shared<CryptHash>();
    hash->algorithm = Algid;
    // An HMAC copies the key's bytes under the key's lock, so the key may be destroyed afterwards.
    // Its EVP context waits for HP_HMAC_INFO.
    if (Algid == CALG_HMAC) {
        const std::shared_ptr<CryptKey> key = Find<CryptKey>(hKey);
        if (!key) return Fail(NTE_BAD_KEY);
        std::lock_guard<std::mutex> g(key->lock);
        hash->hmacKey = key->key;
    } else {
        const EVP_MD* md = DigestOf(Algid);
        if (!md) return Fail(NTE_BAD_ALGID);
        // A plain digest takes no key.
        if (hKey != 0) return Fail(NTE_BAD_KEY);
        hash->digest = EVP_MD_CTX_new();
        // A failure here or below drops the unregistered object, and its destructor frees any
        // context already made.
        if (!hash->digest) return Fail(NTE_NO_MEMORY);
        if (EVP_DigestInit_ex(hash->digest, md, nullptr) != 1) return Fail(NTE_FAIL);
        hash->digestAlgorithm = Algid;
    }
    *phHash = Register(std::move(hash));
    return TRUE;
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    const std::shared_ptr<CryptHash> hash = Find<CryptHash>(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    // pbData is read as a whole HMAC_INFO, so it must point to at least that many bytes.
    if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
    if (dwParam != HP_HMAC_INFO) return Fail(NTE_BAD_TYPE);
    std::lock_guard<std::mutex> g(hash->lock);
    // Only an HMAC hash takes HMAC_INFO, and only once: an HMAC that has started or finished
    // refuses a second call.
    if (hash->algorithm != CALG_HMAC) return Fail(NTE_BAD_TYPE);
    if (hash->mac || hash->finished) return Fail(NTE_BAD_HASH_STATE);
    HMAC_INFO info;
    std::memcpy(&info, pbData, sizeof info);
    // Inner and outer strings of the caller's own replace the standard pads; nothing in the
    // system uses them and the EVP HMAC has no counterpart.
    if (info.cbInnerString != 0 || info.cbOuterString != 0) return Fail(ERROR_NOT_SUPPORTED);
    return StartHmac(*hash, info.HashAlgid) ? TRUE : FALSE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    const std::shared_ptr<CryptHash> hash = Find<CryptHash>(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    return HashBytes(*hash, pbData, dwDataLen) ? TRUE : FALSE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    const std::shared_ptr<CryptHash> hash = Find<CryptHash>(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> g(hash->lock);
    switch (dwParam) {
    case HP_ALGID: {
        // Reports the id given at creation, which is CALG_HMAC for an HMAC rather than its digest.
        const DWORD algorithm = hash->algorithm;
        return OutParameter(&algorithm, sizeof algorithm, pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
        // The size comes from the digest's id, not from the context, so an HMAC reports the size
        // of its digest.
        const EVP_MD* md = DigestOf(hash->digestAlgorithm);
        if (!md) return Fail(NTE_BAD_HASH_STATE);
        const DWORD size = static_cast<DWORD>(EVP_MD_get_size(md));
        return OutParameter(&size, sizeof size, pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
        // Measuring does not finish the hash: data may still follow.
        if (!pbData && !hash->finished) {
            const EVP_MD* md = DigestOf(hash->digestAlgorithm);
            if (!md) return Fail(NTE_BAD_HASH_STATE);
            return OutParameter(nullptr, static_cast<DWORD>(EVP_MD_get_size(md)), nullptr, pdwDataLen);
        }
        // Reading into a buffer finishes the hash even when the buffer turns out too short; the
        // cached value then serves the retry.
        if (!Finish(*hash)) return FALSE;
        return OutParameter(hash->value.data(), static_cast<DWORD>(hash->value.size()), pbData, pdwDataLen);
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

// A call on another thread that already got the object from Find keeps its own shared pointer to
// it until that call returns.
BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    if (!Unregister<CryptHash>(hHash)) return Fail(NTE_BAD_HASH);
    return TRUE;
}
