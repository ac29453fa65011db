/*
 * Tests the hash calls: HMAC-SHA-256 against RFC 4231, keying an HMAC with an AES key's bytes,
 * plain SHA-256 with its size and short-buffer handling, the state and handle checks, and a
 * decryption that feeds its plaintext to a hash. The fixture's Hmac helper creates an HMAC hash
 * and sets its digest. Value reads the result with a measuring call and then a filling one.
 */
#include <gtest/gtest.h>

#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

class CryptHashTest : public ProviderTest {
protected:
    HCRYPTHASH Hmac(HCRYPTKEY key, ALG_ID digest = CALG_SHA_256) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(provider, CALG_HMAC, key, 0, &hash));
        // Zeroed so that the inner and outer string lengths are 0, which CryptSetHashParam
        // requires.
        HMAC_INFO info{};
        info.HashAlgid = digest;
        EXPECT_TRUE(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0));
        return hash;
    }
    static Bytes Value(HCRYPTHASH hash) {
        DWORD size = 0;
        // The null-buffer call measures without finishing the hash, so data could still be added.
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
        Bytes value(size);
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
        value.resize(size);
        return value;
    }
};

// RFC 4231, test cases 1 to 4, 6 and 7 (5 truncates its output, which CryptoAPI does not).
TEST_F(CryptHashTest, HmacSha256MatchesRfc4231) {
    const std::string bigKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string bigData =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
        "hashed before being used by the HMAC algorithm.";
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    const Case table[] = {
        {Bytes(20, 0x0b), FromText("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), FromText(bigKeyData), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa), FromText(bigData), "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : table) {
        // The keys come in as RC2 HMAC keys because lengths such as 4, 20, 25 or 131 bytes fit no
        // AES key size.
        HCRYPTKEY key = Import(CALG_RC2, c.key, CRYPT_IPSEC_HMAC_KEY);
        HCRYPTHASH hash = Hmac(key);
        // In two pieces: the data of several calls is one message.
        const DWORD split = static_cast<DWORD>(c.data.size() / 2);
        ASSERT_TRUE(CryptHashData(hash, c.data.data(), split, 0));
        ASSERT_TRUE(CryptHashData(hash, c.data.data() + split, static_cast<DWORD>(c.data.size()) - split, 0));
        EXPECT_EQ(Value(hash), FromHex(c.mac));
        EXPECT_EQ(Value(hash), FromHex(c.mac)) << "reading again gives the same value";
        EXPECT_TRUE(CryptDestroyHash(hash));
        EXPECT_TRUE(CryptDestroyKey(key));
    }
}

TEST_F(CryptHashTest, AnAesKeyKeysTheHmacWithItsBytes) {
    const Bytes keyBytes = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes data = FromText("blob header and ciphertext");
    HCRYPTKEY aes = Import(CALG_AES_256, keyBytes);
    // The same 32 bytes, imported as raw HMAC key material to compare against.
    HCRYPTKEY raw = Import(CALG_RC2, keyBytes, CRYPT_IPSEC_HMAC_KEY);
    HCRYPTHASH viaAes = Hmac(aes);
    HCRYPTHASH viaRaw = Hmac(raw);
    ASSERT_TRUE(CryptDestroyKey(aes)) << "the hash keeps its own copy of the key";
    ASSERT_TRUE(CryptHashData(viaAes, data.data(), static_cast<DWORD>(data.size()), 0));
    ASSERT_TRUE(CryptHashData(viaRaw, data.data(), static_cast<DWORD>(data.size()), 0));
    const Bytes mac = Value(viaAes);
    EXPECT_EQ(mac.size(), 32u);
    // The AES key's bytes key the HMAC just as the raw bytes do.
    EXPECT_EQ(mac, Value(viaRaw));
    CryptDestroyHash(viaAes);
    CryptDestroyHash(viaRaw);
    CryptDestroyKey(raw);
}

TEST_F(CryptHashTest, PlainSha256AndHashSizes) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    const Bytes abc = FromText("abc");
    ASSERT_TRUE(CryptHashData(hash, abc.data(), 3, 0));
    DWORD size = 0, length = sizeof size;
    // HP_HASHSIZE gives 32 for SHA-256 before the hash is finished.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
    EXPECT_EQ(size, 32u);
    Bytes shortBuffer(16);
    length = 16;
    // This read finishes the hash even though it fails on the 16-byte buffer; Value then returns
    // the cached 32 bytes.
    EXPECT_EQ(Failure(CryptGetHashParam(hash, HP_HASHVAL, shortBuffer.data(), &length, 0)), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(Value(hash), FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    CryptDestroyHash(hash);
}

TEST_F(CryptHashTest, StatesAndHandlesAreChecked) {
    HCRYPTKEY key = Import(CALG_AES_128, Bytes(16, 7));
    HCRYPTHASH hash = 0;
    // An HMAC needs a key and a plain digest refuses one, while MD5 is not among the supported
    // digests.
    EXPECT_EQ(Failure(CryptCreateHash(provider, CALG_HMAC, 0, 0, &hash)), DWORD(NTE_BAD_KEY));
    EXPECT_EQ(Failure(CryptCreateHash(provider, CALG_SHA_256, key, 0, &hash)), DWORD(NTE_BAD_KEY));
    EXPECT_EQ(Failure(CryptCreateHash(provider, 0x8003 /* CALG_MD5 */, 0, 0, &hash)), DWORD(NTE_BAD_ALGID));

    ASSERT_TRUE(CryptCreateHash(provider, CALG_HMAC, key, 0, &hash));
    const BYTE byte = 1;
    EXPECT_EQ(Failure(CryptHashData(hash, &byte, 1, 0)), DWORD(NTE_BAD_HASH_STATE)) << "no HMAC_INFO yet";
    HMAC_INFO info{};
    // A rejected digest leaves no context behind, so the parameter may be set again below.
    info.HashAlgid = 0x8003;
    EXPECT_EQ(Failure(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0)),
              DWORD(NTE_BAD_ALGID));
    BYTE inner[4] = {};
    // Inner and outer strings are refused even with a supported digest.
    info = HMAC_INFO{CALG_SHA_256, inner, sizeof inner, nullptr, 0};
    EXPECT_EQ(Failure(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0)),
              DWORD(ERROR_NOT_SUPPORTED));
    info = HMAC_INFO{CALG_SHA_256, nullptr, 0, nullptr, 0};
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0));
    // The HMAC has started, so a second HMAC_INFO is refused.
    EXPECT_EQ(Failure(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0)),
              DWORD(NTE_BAD_HASH_STATE));
    ASSERT_TRUE(CryptHashData(hash, &byte, 1, 0));
    // Reading the value finishes the hash.
    Value(hash);
    EXPECT_EQ(Failure(CryptHashData(hash, &byte, 1, 0)), DWORD(NTE_BAD_HASH_STATE)) << "finished";
    ASSERT_TRUE(CryptDestroyHash(hash));
    EXPECT_EQ(Failure(CryptHashData(hash, &byte, 1, 0)), DWORD(NTE_BAD_HASH));
    // Finding a hash by a key's handle fails.
    EXPECT_EQ(Failure(CryptHashData(key, &byte, 1, 0)), DWORD(NTE_BAD_HASH)) << "a key is not a hash";
    CryptDestroyKey(key);
}

TEST_F(CryptHashTest, DecryptionFeedsItsPlainBytesToAHash) {
    HCRYPTKEY key = Import(CALG_AES_128, Bytes(16, 3));
    Bytes data = FromText("plain");
    data.resize(16);
    DWORD length = 5;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 16));
    HCRYPTHASH fed = 0, direct = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &fed));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &direct));
    // With a hash handle, decryption feeds its 5 unpadded plaintext bytes to the hash, which then
    // matches a direct hash of the same 5 bytes.
    ASSERT_TRUE(CryptDecrypt(key, fed, TRUE, 0, data.data(), &length));
    ASSERT_EQ(length, 5u);
    ASSERT_TRUE(CryptHashData(direct, FromText("plain").data(), 5, 0));
    EXPECT_EQ(Value(fed), Value(direct));
    // A key handle in the hash position is rejected as no hash.
    EXPECT_EQ(Failure(CryptDecrypt(key, key, TRUE, 0, data.data(), &length)), DWORD(NTE_BAD_HASH));
    CryptDestroyHash(fed);
    CryptDestroyHash(direct);
    CryptDestroyKey(key);
}

}  // namespace
