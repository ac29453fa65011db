// Hex text, key blobs and provider handles for the CryptoAPI tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/wincrypt.h"

namespace crypto_test {

using Bytes = std::vector<BYTE>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes KeyBlob(ALG_ID algorithm, const Bytes& key, BYTE type = PLAINTEXTKEYBLOB,
                     BYTE version = CUR_BLOB_VERSION) {
    BLOBHEADER header{type, version, 0, algorithm};
    const DWORD length = static_cast<DWORD>(key.size());
    Bytes blob(sizeof header + sizeof length + key.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, &length, sizeof length);
    std::memcpy(blob.data() + sizeof header + sizeof length, key.data(), key.size());
    return blob;
}

// The last error of a call that failed, as the HRESULT or Win32 code it is.
inline uint32_t Failure(BOOL result) {
    EXPECT_FALSE(result);
    return GetLastError();
}

// A verify-context AES provider for the duration of a test.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    }
    void TearDown() override { EXPECT_TRUE(CryptReleaseContext(provider, 0)); }

    HCRYPTKEY Import(ALG_ID algorithm, const Bytes& key, DWORD flags = 0) {
        const Bytes blob = KeyBlob(algorithm, key);
        HCRYPTKEY handle = 0;
        EXPECT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, flags, &handle));
        return handle;
    }

    HCRYPTPROV provider = 0;
};

}  // namespace crypto_test
