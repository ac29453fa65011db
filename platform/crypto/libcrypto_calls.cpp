// The OpenSSL functions the layer calls, each a call into libcrypto loaded at the first of them.
// Hidden: they stand in for OpenSSL's own only within the layer, never for another library's use.
#pragma GCC visibility push(hidden)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#pragma GCC visibility pop

#include "core/lazy_library.h"

// Every definition below has OpenSSL's exact signature, so the layer's calls bind to these. Each
// one forwards its arguments, in order and unchanged, to the symbol of the same name in the lazily
// loaded library.
HL_LAZY_LIBRARY(Crypto, HL_LIBCRYPTO_SONAME)

#define CRYPTO(name, ...) HL_LAZY_CALL(Crypto(), name, __VA_ARGS__)

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { CRYPTO(EVP_CIPHER_CTX_new); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { CRYPTO(EVP_CIPHER_CTX_free, c); }
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad) { CRYPTO(EVP_CIPHER_CTX_set_padding, c, pad); }
// enc follows OpenSSL: 1 encrypts, 0 decrypts, and -1 keeps the direction already set.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv, int enc) {
    CRYPTO(EVP_CipherInit_ex, ctx, cipher, impl, key, iv, enc);
}
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    CRYPTO(EVP_CipherUpdate, ctx, out, outl, in, inl);
}
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    CRYPTO(EVP_Digest, data, count, md, size, type, impl);
}
EVP_MD_CTX* EVP_MD_CTX_new(void) { CRYPTO(EVP_MD_CTX_new); }
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { CRYPTO(EVP_MD_CTX_free, ctx); }
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) { CRYPTO(EVP_DigestInit_ex, ctx, type, impl); }
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) { CRYPTO(EVP_DigestUpdate, ctx, d, cnt); }
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) { CRYPTO(EVP_DigestFinal_ex, ctx, md, s); }
// StartHmac passes this name as the HMAC's digest parameter.
const char* EVP_MD_get0_name(const EVP_MD* md) { CRYPTO(EVP_MD_get0_name, md); }
int EVP_MD_get_size(const EVP_MD* md) { CRYPTO(EVP_MD_get_size, md); }
// StartHmac calls this with a null library context and no properties, which takes the default
// context's HMAC.
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
    CRYPTO(EVP_MAC_fetch, libctx, algorithm, properties);
}
void EVP_MAC_free(EVP_MAC* mac) { CRYPTO(EVP_MAC_free, mac); }
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) { CRYPTO(EVP_MAC_CTX_new, mac); }
void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) { CRYPTO(EVP_MAC_CTX_free, ctx); }
int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
    CRYPTO(EVP_MAC_init, ctx, key, keylen, params);
}
int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
    CRYPTO(EVP_MAC_update, ctx, data, datalen);
}
int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
    CRYPTO(EVP_MAC_final, ctx, out, outl, outsize);
}
// Returns the parameter by value; with a bsize of 0, as StartHmac passes, OpenSSL takes the length
// from the string.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
    CRYPTO(OSSL_PARAM_construct_utf8_string, key, buf, bsize);
}
OSSL_PARAM OSSL_PARAM_construct_end(void) { CRYPTO(OSSL_PARAM_construct_end); }
// There is an AES getter in CBC and in ECB for each key length, matching the two modes
// CryptSetKeyParam accepts.
const EVP_CIPHER* EVP_aes_128_cbc(void) { CRYPTO(EVP_aes_128_cbc); }
const EVP_CIPHER* EVP_aes_192_cbc(void) { CRYPTO(EVP_aes_192_cbc); }
const EVP_CIPHER* EVP_aes_256_cbc(void) { CRYPTO(EVP_aes_256_cbc); }
const EVP_CIPHER* EVP_aes_128_ecb(void) { CRYPTO(EVP_aes_128_ecb); }
const EVP_CIPHER* EVP_aes_192_ecb(void) { CRYPTO(EVP_aes_192_ecb); }
const EVP_CIPHER* EVP_aes_256_ecb(void) { CRYPTO(EVP_aes_256_ecb); }
// These are the four digests that DigestOf maps.
const EVP_MD* EVP_sha1(void) { CRYPTO(EVP_sha1); }
const EVP_MD* EVP_sha256(void) { CRYPTO(EVP_sha256); }
const EVP_MD* EVP_sha384(void) { CRYPTO(EVP_sha384); }
const EVP_MD* EVP_sha512(void) { CRYPTO(EVP_sha512); }
void OPENSSL_cleanse(void* ptr, size_t len) { CRYPTO(OPENSSL_cleanse, ptr, len); }
// The count is an int, which is why CryptGenRandom slices large requests.
int RAND_bytes(unsigned char* buf, int num) { CRYPTO(RAND_bytes, buf, num); }
