// Making protected blobs in the tests, as `hearthline protect` does for administrators: the
// library itself never encrypts.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qamutility/credential_decoding.h"
#include "qamutility/key_store.h"
#include "win32/wincrypt.h"

namespace credential_test {

// Writes each UTF-16 unit low byte first; a character outside the basic plane goes out as its two
// surrogate units.
inline std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

// Holds an AES provider and an imported key for its lifetime, and the destructor releases both, so
// Encrypt and Hmac work only while the object lives.
class Encryptor {
public:
    explicit Encryptor(const WipedBytes& key) {
        EXPECT_TRUE(CryptAcquireContextW(&provider_, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        // AesKeyBlob wraps the raw store key in a form that CryptImportKey accepts.
        WipedBytes blob = AesKeyBlob(key);
        EXPECT_TRUE(CryptImportKey(provider_, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key_));
    }
    ~Encryptor() {
        CryptDestroyKey(key_);
        CryptReleaseContext(provider_, 0);
    }
    // When an IV is given it is set on the key first; the legacy form passes none and uses the
    // key's default.
    std::vector<BYTE> Encrypt(const std::vector<BYTE>& plain, const BYTE* iv = nullptr) {
        if (iv) {
            EXPECT_TRUE(CryptSetKeyParam(key_, KP_IV, iv, 0));
        }
        // Padding can grow the text by up to one 16-byte AES block, so the buffer gets that room;
        // CryptEncrypt returns the cipher size in length, and the buffer is trimmed to it.
        std::vector<BYTE> buffer(plain.size() + 16);
        std::memcpy(buffer.data(), plain.data(), plain.size());
        DWORD length = static_cast<DWORD>(plain.size());
        EXPECT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
        buffer.resize(length);
        return buffer;
    }
    std::vector<BYTE> Hmac(const std::vector<BYTE>& data) {
        HCRYPTHASH hash = 0;
        // HMAC-SHA-256 keyed with the same AES key, which gives the 32-byte MAC read below.
        HMAC_INFO info{CALG_SHA_256, nullptr, 0, nullptr, 0};
        EXPECT_TRUE(CryptCreateHash(provider_, CALG_HMAC, key_, 0, &hash));
        EXPECT_TRUE(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        std::vector<BYTE> mac(32);
        DWORD size = 32;
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, mac.data(), &size, 0));
        CryptDestroyHash(hash);
        return mac;
    }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
};

// A current-form blob for the store's current key.
inline std::vector<BYTE> CurrentBlob(const KeyStore& store, const std::vector<BYTE>& plain, WORD version = 3) {
    KeyIdentifier id;
    const WipedBytes* key = store.Current(&id);
    EXPECT_NE(key, nullptr);
    Encryptor encryptor(*key);
    BYTE iv[16];
    // A fixed IV of A0 through AF makes every blob repeatable between runs.
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(0xA0 + i);
    // Layout: 2-byte little-endian version, 16-byte IV, ciphertext, a 32-byte HMAC over all of
    // that, then the key identifier, which the MAC does not cover.
    std::vector<BYTE> blob{static_cast<BYTE>(version & 0xFF), static_cast<BYTE>(version >> 8)};
    blob.insert(blob.end(), iv, iv + 16);
    std::vector<BYTE> cipher = encryptor.Encrypt(plain, iv);
    blob.insert(blob.end(), cipher.begin(), cipher.end());
    std::vector<BYTE> mac = encryptor.Hmac(blob);
    blob.insert(blob.end(), mac.begin(), mac.end());
    blob.insert(blob.end(), id.begin(), id.end());
    return blob;
}

// The legacy form is bare ciphertext under the legacy key, with no version, IV, MAC or identifier.
inline std::vector<BYTE> LegacyBlob(const KeyStore& store, const std::vector<BYTE>& plain) {
    Encryptor encryptor(*store.Legacy());
    return encryptor.Encrypt(plain);
}

inline std::u16string Base64(const std::vector<BYTE>& blob) {
    // The first call only reports the size needed, including a terminator; the second fills the
    // string, and the resize trims it to the count that call returns.
    DWORD characters = 0;
    CryptBinaryToStringW(blob.data(), static_cast<DWORD>(blob.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                         nullptr, &characters);
    std::u16string text(characters, u'\0');
    CryptBinaryToStringW(blob.data(), static_cast<DWORD>(blob.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                         text.data(), &characters);
    text.resize(characters);
    return text;
}

// A fresh store in the test's root, loaded.
inline void MakeStore(KeyStore& store) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), CreateKeyStore());
    ASSERT_EQ(DWORD(ERROR_SUCCESS), LoadKeyStore(store));
}

}  // namespace credential_test
