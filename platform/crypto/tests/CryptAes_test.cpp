/*
 * Tests AES encryption and decryption through CryptoAPI against known CBC vectors, and also covers
 * padding at the final block, key parameters and the checks in CryptImportKey. Each test runs on
 * the ProviderTest fixture's provider, with keys from its Import helper that are given kIv as
 * their IV. The encrypt calls pass the data length in, read the output length back, and take the
 * buffer size as their last argument.
 */
#include <gtest/gtest.h>

#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// The IV and plaintext shared by all three vectors, written as hex.
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// NIST SP 800-38A, F.2.1, F.2.3 and F.2.5: CBC encryption of the same four blocks.
struct Vector {
    // The key and the expected ciphertext of the 64-byte kPlain, written as hex.
    ALG_ID algorithm;
    const char* key;
    const char* cipher;
};
const Vector kVectors[] = {
    {CALG_AES_128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {CALG_AES_192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {CALG_AES_256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

class CryptAesTest : public ProviderTest {
protected:
    // Setting the IV right after import puts each key at the start of its chain.
    HCRYPTKEY ImportWithIv(const Vector& v) {
        HCRYPTKEY key = Import(v.algorithm, FromHex(v.key));
        EXPECT_TRUE(CryptSetKeyParam(key, KP_IV, FromHex(kIv).data(), 0));
        return key;
    }
};

TEST_F(CryptAesTest, CbcBlocksMatchNistVectors) {
    for (const Vector& v : kVectors) {
        HCRYPTKEY key = ImportWithIv(v);
        // Two calls that are not final chain into each other as one call would.
        Bytes data = FromHex(kPlain);
        // The first call is given a 64-byte buffer but only 32 bytes of data; the second call
        // encrypts the other 32 bytes in place.
        DWORD half = 32;
        ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, data.data(), &half, 64));
        half = 32;
        ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, data.data() + 32, &half, 32));
        EXPECT_EQ(data, FromHex(v.cipher)) << v.algorithm;

        ASSERT_TRUE(CryptSetKeyParam(key, KP_IV, FromHex(kIv).data(), 0)) << "restarts the chaining";
        DWORD length = 64;
        // This call is not final, so no padding is stripped and all 64 bytes come back.
        ASSERT_TRUE(CryptDecrypt(key, 0, FALSE, 0, data.data(), &length));
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(data, FromHex(kPlain)) << v.algorithm;
        EXPECT_TRUE(CryptDestroyKey(key));
    }
}

TEST_F(CryptAesTest, FinalBlocksArePaddedAndUnpadded) {
    const Vector& v = kVectors[2];
    HCRYPTKEY key = ImportWithIv(v);
    Bytes data = FromHex(kPlain);
    DWORD length = 64;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0)) << "measures";
    EXPECT_EQ(length, 80u) << "a whole last block gets a block of padding";
    length = 64;
    // A 64-byte buffer is too small for the 80-byte result, so the call fails and reports the size
    // it needs.
    EXPECT_EQ(Failure(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 64)), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(length, 80u);

    data.resize(80);
    length = 64;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 80));
    ASSERT_EQ(length, 80u);
    // Padding only adds a block at the end, so the first 64 bytes still match the unpadded CBC
    // vector.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 64), FromHex(v.cipher));
    const Bytes sealed = data;

    // After a final block the key starts from its IV again: the same text gives the same bytes.
    Bytes again = FromHex(kPlain);
    again.resize(80);
    length = 64;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, again.data(), &length, 80));
    EXPECT_EQ(again, sealed);

    length = 80;
    // Decrypting strips the 16-byte pad block, which brings 80 back to 64.
    ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 64), FromHex(kPlain));

    // A short text: 5 bytes pad to one block and come back as 5.
    Bytes shortText = FromText("hello");
    shortText.resize(16);
    length = 5;
    // The 5 bytes get 11 bytes of padding, which fills one 16-byte block.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, shortText.data(), &length, 16));
    ASSERT_EQ(length, 16u);
    ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, shortText.data(), &length));
    EXPECT_EQ(Bytes(shortText.begin(), shortText.begin() + length), FromText("hello"));
}

TEST_F(CryptAesTest, TamperedPaddingIsBadData) {
    HCRYPTKEY key = ImportWithIv(kVectors[0]);
    Bytes data = FromText("sixteen bytes!!!");  // a whole block: the padding is a block of 0x10
    data.resize(32);
    DWORD length = 16;
    // The 16 bytes of data plus a whole block of padding give 32.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 32));
    ASSERT_EQ(length, 32u);
    // A flipped bit in the block before flips the same bit of the last padding byte: 0x10 -> 0x11.
    data[15] ^= 0x01;
    EXPECT_EQ(Failure(CryptDecrypt(key, 0, TRUE, 0, data.data(), &length)), DWORD(NTE_BAD_DATA));
    EXPECT_EQ(length, 32u) << "the length is left alone";

    // Padding bytes that disagree, a zero pad, and lengths that are not whole blocks.
    for (BYTE last : {BYTE(0x00), BYTE(0x11), BYTE(0x02)}) {
        Bytes block(16, 0x03);  // with a last byte of 2, the byte before it should be 2 as well
        block[15] = last;
        Bytes sealed = block;
        sealed.resize(32);
        DWORD n = 16;
        ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, sealed.data(), &n, 32));
        // The non-final encrypt moved the chain on; resetting to the IV makes the decrypt start
        // where the encrypt did.
        CryptSetKeyParam(key, KP_IV, FromHex(kIv).data(), 0);
        n = 16;
        EXPECT_EQ(Failure(CryptDecrypt(key, 0, TRUE, 0, sealed.data(), &n)), DWORD(NTE_BAD_DATA)) << int(last);
    }
    // A final decrypt needs a nonzero whole number of blocks, so both 15 and 0 fail.
    DWORD odd = 15;
    EXPECT_EQ(Failure(CryptDecrypt(key, 0, TRUE, 0, data.data(), &odd)), DWORD(NTE_BAD_DATA));
    DWORD none = 0;
    EXPECT_EQ(Failure(CryptDecrypt(key, 0, TRUE, 0, data.data(), &none)), DWORD(NTE_BAD_DATA));
    // Non-final encryption adds no padding, so 20 bytes, which are not a whole number of blocks,
    // fail.
    odd = 20;
    EXPECT_EQ(Failure(CryptEncrypt(key, 0, FALSE, 0, data.data(), &odd, 32)), DWORD(NTE_BAD_DATA));
}

TEST_F(CryptAesTest, KeyParametersReadBack) {
    HCRYPTKEY key = ImportWithIv(kVectors[2]);
    Bytes iv(16);
    DWORD size = 0;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, nullptr, &size, 0));
    EXPECT_EQ(size, 16u);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, iv.data(), &size, 0));
    EXPECT_EQ(iv, FromHex(kIv));
    // After import and an IV, the key reads CBC mode, PKCS#5 padding, its own id, a 128-bit block
    // and a 256-bit key.
    const std::pair<DWORD, DWORD> table[] = {{KP_MODE, CRYPT_MODE_CBC}, {KP_PADDING, PKCS5_PADDING},
                                             {KP_ALGID, CALG_AES_256},  {KP_BLOCKLEN, 128},
                                             {KP_KEYLEN, 256}};
    for (auto [param, expected] : table) {
        DWORD value = 0;
        size = sizeof value;
        ASSERT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0)) << param;
        EXPECT_EQ(value, expected) << param;
    }
    // Any mode besides CBC and ECB is refused, and so is an unknown parameter id.
    const DWORD cfb = 4;
    EXPECT_EQ(Failure(CryptSetKeyParam(key, KP_MODE, reinterpret_cast<const BYTE*>(&cfb), 0)), DWORD(NTE_BAD_DATA));
    EXPECT_EQ(Failure(CryptSetKeyParam(key, 99, iv.data(), 0)), DWORD(NTE_BAD_TYPE));
}

TEST_F(CryptAesTest, ImportRefusesBadBlobs) {
    const Bytes key32(32, 0x11);
    struct Case {
        Bytes blob;
        DWORD flags;
        uint32_t error;
    };
    // Dropping the last byte leaves only 31 key bytes for a declared 32.
    Bytes truncated = KeyBlob(CALG_AES_256, key32);
    truncated.pop_back();
    // The cases follow CryptImportKey's checks in turn: blob type, version, algorithm, RC2 without
    // the HMAC flag, two wrong AES key lengths, truncation, a blob shorter than the header and
    // length word, and a flag outside the accepted set.
    const Case table[] = {
        {KeyBlob(CALG_AES_256, key32, 0x1 /* SIMPLEBLOB */), 0, uint32_t(NTE_BAD_TYPE)},
        {KeyBlob(CALG_AES_256, key32, PLAINTEXTKEYBLOB, 1), 0, uint32_t(NTE_BAD_VER)},
        {KeyBlob(0x6801 /* CALG_RC4 */, key32), 0, uint32_t(NTE_BAD_ALGID)},
        {KeyBlob(CALG_RC2, Bytes(16, 1)), 0, uint32_t(NTE_BAD_ALGID)},
        {KeyBlob(CALG_AES_256, Bytes(16, 1)), 0, uint32_t(NTE_BAD_DATA)},
        {KeyBlob(CALG_AES_128, key32), 0, uint32_t(NTE_BAD_DATA)},
        {truncated, 0, uint32_t(NTE_BAD_LEN)},
        {Bytes(8, 0), 0, uint32_t(NTE_BAD_LEN)},
        {KeyBlob(CALG_AES_256, key32), 0x4000, uint32_t(NTE_BAD_FLAGS)},
    };
    for (const Case& c : table) {
        // Preset to a nonzero value, to show that every failure clears the handle.
        HCRYPTKEY key = 123;
        EXPECT_EQ(Failure(CryptImportKey(provider, c.blob.data(), static_cast<DWORD>(c.blob.size()), 0, c.flags, &key)),
                  c.error);
        EXPECT_EQ(key, 0u);
    }
    const Bytes good = KeyBlob(CALG_AES_256, key32);
    HCRYPTKEY key = 0;
    // The test relies on provider + 1 being no registered provider.
    EXPECT_EQ(Failure(CryptImportKey(provider + 1, good.data(), static_cast<DWORD>(good.size()), 0, 0, &key)),
              uint32_t(NTE_BAD_UID));

    // A key for HMACs only runs no cipher; a destroyed key is gone.
    HCRYPTKEY hmacKey = Import(CALG_RC2, Bytes(7, 1), CRYPT_IPSEC_HMAC_KEY);
    Bytes block(16);
    DWORD length = 16;
    EXPECT_EQ(Failure(CryptDecrypt(hmacKey, 0, TRUE, 0, block.data(), &length)), uint32_t(NTE_BAD_ALGID));
    ASSERT_TRUE(CryptDestroyKey(hmacKey));
    EXPECT_EQ(Failure(CryptDestroyKey(hmacKey)), uint32_t(NTE_BAD_KEY));
    EXPECT_EQ(Failure(CryptDecrypt(hmacKey, 0, TRUE, 0, block.data(), &length)), uint32_t(NTE_BAD_KEY));
}

}  // namespace
