/*
 * Runs AES in place through OpenSSL's EVP calls, picking the key size from the key's length and
 * CBC or ECB from its mode, with EVP padding off so only whole blocks pass. The key's feedback
 * block is carried between calls, so a run of non-final calls chains as one stream. Padding is
 * checked without branching on the byte values.
 */
#include "block_cipher.h"

#include <cstring>
#include <limits>

namespace hl::crypto {
namespace {

// Any mode other than CBC runs as ECB.
const EVP_CIPHER* CipherOf(const CryptKey& key) {
    const bool cbc = key.mode == CRYPT_MODE_CBC;
    switch (key.key.size()) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
    }
}

struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }  // clears the key schedule
    EVP_CIPHER_CTX* ctx;
};

}  // namespace

bool RunBlocks(CryptKey& key, bool encrypt, BYTE* data, size_t size) {
    if (size == 0) return true;
    const EVP_CIPHER* cipher = CipherOf(key);
    if (!cipher) return Fail(NTE_BAD_ALGID);
    CipherContext context;
    if (!context.ctx ||
        EVP_CipherInit_ex(context.ctx, cipher, nullptr, key.key.data(), key.feedback, encrypt ? 1 : 0) != 1)
        return Fail(NTE_FAIL);
    // The callers add and strip PKCS#7 padding themselves.
    EVP_CIPHER_CTX_set_padding(context.ctx, 0);

    uint8_t lastCipherBlock[kAesBlock];
    // Decrypting in place overwrites the last ciphertext block, which is the next call's chaining
    // block, so it is saved first; when encrypting, the output's last block is that block.
    if (!encrypt) std::memcpy(lastCipherBlock, data + size - kAesBlock, kAesBlock);
    for (size_t done = 0; done < size;) {
        // EVP counts in int: large buffers go in slices of whole blocks.
        const size_t limit = (static_cast<size_t>(std::numeric_limits<int>::max()) / kAesBlock) * kAesBlock;
        const size_t slice = size - done > limit ? limit : size - done;
        int written = 0;
        if (EVP_CipherUpdate(context.ctx, data + done, &written, data + done, static_cast<int>(slice)) != 1 ||
            static_cast<size_t>(written) != slice)
            return Fail(NTE_FAIL);
        done += slice;
    }
    if (key.mode == CRYPT_MODE_CBC)
        std::memcpy(key.feedback, encrypt ? data + size - kAesBlock : lastCipherBlock, kAesBlock);
    return true;
}

void RestartChaining(CryptKey& key) { std::memcpy(key.feedback, key.iv, kAesBlock); }

size_t PaddingLength(const uint8_t* lastBlock) {
    const unsigned n = lastBlock[kAesBlock - 1];
    // For n = 3, bytes 13, 14 and 15 must each hold 3; any difference is ORed into bad.
    unsigned bad = (n == 0) | (n > kAesBlock);
    for (unsigned i = 0; i < kAesBlock; ++i) {
        // In the padding when i >= 16 - n; the mask is all ones there, zero elsewhere.
        const unsigned inPadding = 0u - static_cast<unsigned>(i + n >= kAesBlock);
        bad |= inPadding & (lastBlock[i] ^ n);
    }
    return bad ? 0 : n;
}

}  // namespace hl::crypto
