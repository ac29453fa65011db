// AES over whole blocks with CryptoAPI's chaining: a key carries its feedback block from one call
// to the next until a final block sends it back to the IV.
#pragma once

#include "crypto_objects.h"

namespace hl::crypto {

// Runs `size` bytes (whole blocks) through the key's cipher in place and keeps the chaining block
// for the next call. The caller holds key.lock. False with the last error set on failure.
bool RunBlocks(CryptKey& key, bool encrypt, BYTE* data, size_t size);

// Back to the IV, as after a final block.
void RestartChaining(CryptKey& key);

// The PKCS#7 padding length that ends `lastBlock`, or 0 when the padding is not valid. Takes the
// same time whatever the bytes hold.
size_t PaddingLength(const uint8_t* lastBlock);

}  // namespace hl::crypto
