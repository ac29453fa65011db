// DecryptBase64String and the built-in decryption: both blob forms, the integrity check before any
// decryption, the empty marker, the status codes and the log records.
#include <string>

#include <gtest/gtest.h>

#include "agentlog_fixture.h"
#include "credential_test_support.h"
#include "hl/faults.h"
#include "qamutility/credential_decoding.h"

using namespace credential_test;

namespace {

// Each test starts with every log severity enabled and a freshly created, loaded key store, and
// TearDown clears any fault a test left armed so it cannot leak into the next test.
class CredentialDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        agentlog_test::SetLogDword(u"Severity", 0xFF);  // every record, so a leaked secret would show
        MakeStore(store_);
    }
    void TearDown() override { hl::ClearFaults(); }

    std::string Log() { return hl_test::ReadFile(agentlog_test::DefaultLogFile()); }

    KeyStore store_;
};

TEST_F(CredentialDecoding, BothFormsDecryptToTheSameTextAndTheSecretNeverReachesTheLog) {
    const std::u16string secret = u"S3cr\u00E9t-pass\U0001F511";
    // The same secret goes through both blob forms; each must decode to identical text and reset
    // the last error, which is preset to 5 so a stale value would show.
    for (bool legacy : {false, true}) {
        std::vector<BYTE> blob = legacy ? LegacyBlob(store_, Utf16Bytes(secret)) : CurrentBlob(store_, Utf16Bytes(secret));
        std::u16string value = u"left over";
        SetLastError(5);
        ASSERT_TRUE(DecryptBase64String(Base64(blob).c_str(), value)) << legacy;
        EXPECT_EQ(secret, value) << legacy;
        EXPECT_EQ(DWORD(0), GetLastError());
    }
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Legacy decryption method was used")) << "the legacy form says so";
    // "S3cr" is the start of the secret, so finding it anywhere in the log would mean plain text
    // was written out.
    EXPECT_EQ(std::string::npos, log.find("S3cr")) << log;
}

TEST_F(CredentialDecoding, ShortOtherVersionAndTamperedBlobsFailBeforeAnyDecryption) {
    std::vector<BYTE> good = CurrentBlob(store_, Utf16Bytes(u"password"));
    std::vector<BYTE> tamperedHmac = good;
    // The offset is counted from the end of the blob, so the flipped bit lands in the appended
    // tail and not in the ciphertext, whatever the plaintext length.
    tamperedHmac[tamperedHmac.size() - 64 + 7] ^= 0x01;
    std::vector<BYTE> tamperedCipher = good;
    // Byte 20 lies past the 2-byte version and the 16-byte IV, so it falls inside the ciphertext,
    // which starts at offset 18.
    tamperedCipher[20] ^= 0x80;
    std::vector<BYTE> shortBlob(good.begin(), good.begin() + 82);
    // Identical content, but with 2 written in the first two bytes instead of the default 3.
    std::vector<BYTE> version2 = CurrentBlob(store_, Utf16Bytes(u"password"), 2);
    struct Case {
        const char* name;
        const std::vector<BYTE>& blob;
    } cases[] = {{"changed HMAC byte", tamperedHmac},
                 {"changed ciphertext byte", tamperedCipher},
                 {"82 bytes", shortBlob},
                 {"version 2", version2}};
    for (const Case& c : cases) {
        // An armed decryption fault would change the status: it stays armed only if no decryption ran.
        hl::InjectFault("CryptDecrypt", ERROR_ACCESS_DENIED);
        WipedBytes plain(4);
        // Every malformed case must come back as NTE_BAD_DATA and leave the output empty, even
        // though it was sized to 4 bytes beforehand.
        EXPECT_EQ(DWORD(NTE_BAD_DATA), DecryptProtectedData(store_, c.blob.data(), DWORD(c.blob.size()), 0, plain))
            << c.name;
        EXPECT_TRUE(plain.empty()) << c.name;
        uint32_t pending = 0;
        // Taking the fault back also disarms it, so the public call below does not see it.
        EXPECT_TRUE(hl::TakeFault("CryptDecrypt", &pending)) << c.name << ": a decryption was attempted";

        // Through the public call the legacy form is tried next, and fails as bad data too.
        std::u16string value;
        EXPECT_FALSE(DecryptBase64String(Base64(c.blob).c_str(), value)) << c.name;
        EXPECT_EQ(DWORD(NTE_BAD_DATA), GetLastError()) << c.name;
        EXPECT_TRUE(value.empty());
    }
    EXPECT_NE(std::string::npos, Log().find("DecryptBase64String failed to decrypt data"));
}

TEST_F(CredentialDecoding, StatusCodesOfTheBuiltInDecryption) {
    std::vector<BYTE> blob = CurrentBlob(store_, Utf16Bytes(u"pw"));
    std::vector<BYTE> unknownKey = blob;
    // Flipping the last byte changes the key identifier, so the store has no key for it: without
    // flags this is bad data, while kDecryptReportMissingKey turns it into file not found.
    unknownKey.back() ^= 0xFF;
    WipedBytes plain;
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), DecryptProtectedData(store_, nullptr, 0, 0, plain));
    EXPECT_EQ(DWORD(NTE_BAD_DATA), DecryptProtectedData(store_, unknownKey.data(), DWORD(unknownKey.size()), 0, plain));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND),
              DecryptProtectedData(store_, unknownKey.data(), DWORD(unknownKey.size()), kDecryptReportMissingKey, plain));

    // This store holds only the current key, copied from store_, so a legacy blob finds no legacy
    // key even when kDecryptAllowLegacy is passed.
    KeyStore withoutLegacy;
    KeyIdentifier id;
    const WipedBytes* key = store_.Current(&id);
    withoutLegacy.AddKey(id, key->data(), key->size());
    std::vector<BYTE> legacy = LegacyBlob(store_, Utf16Bytes(u"pw"));
    EXPECT_EQ(DWORD(1359), DecryptProtectedData(withoutLegacy, legacy.data(), DWORD(legacy.size()), kDecryptAllowLegacy, plain));

    // With the provider unavailable through the injected fault, even a well-formed blob returns
    // that same status.
    hl::InjectFault("CryptAcquireContextW", NTE_KEYSET_NOT_DEF);
    EXPECT_EQ(DWORD(1359), DecryptProtectedData(store_, blob.data(), DWORD(blob.size()), 0, plain)) << "no provider";
}

TEST_F(CredentialDecoding, EmptyMarkerAndOddLengthsGiveWholeCharacters) {
    std::u16string value = u"x";
    // Encrypting the empty marker must decode to an empty string, not to the marker's text, and it
    // replaces the "x" held before.
    ASSERT_TRUE(DecryptBase64String(Base64(CurrentBlob(store_, Utf16Bytes(kCredentialEmptyMarker))).c_str(), value));
    EXPECT_EQ(u"", value);

    // Two whole UTF-16 characters plus one stray byte; the odd byte is dropped, so only "ab" comes
    // back.
    std::vector<BYTE> odd = Utf16Bytes(u"ab");
    odd.push_back('c');
    ASSERT_TRUE(DecryptBase64String(Base64(CurrentBlob(store_, odd)).c_str(), value));
    EXPECT_EQ(u"ab", value);
}

// Each bad input must fail with its own code, empty the output that held "old", and leave its
// record; "QUJD" is well-formed base64, so it gets past decoding and fails only at decryption.
TEST_F(CredentialDecoding, BadTextIsRefusedWithItsCodeAndRecord) {
    struct Case {
        const char16_t* text;
        DWORD error;
        const char* record;
    } cases[] = {
        {nullptr, ERROR_INVALID_PARAMETER, "DecryptBase64String failed, invalid parameter"},
        {u"", ERROR_INVALID_PARAMETER, "DecryptBase64String failed, invalid parameter"},
        {u"not*base64!", 0x8007000D, "DecryptBase64String failed to decode data"},
        {u"QUJD", DWORD(NTE_BAD_DATA), "DecryptBase64String failed to decrypt data"},
    };
    for (const Case& c : cases) {
        std::u16string value = u"old";
        EXPECT_FALSE(DecryptBase64String(c.text, value));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_TRUE(value.empty());
        EXPECT_NE(std::string::npos, Log().find(c.record)) << c.record;
    }
    // Malformed base64 also produces the decoder's own warning, which carries the code in hex.
    EXPECT_NE(std::string::npos, Log().find("FAILED_RETURN 8007000d")) << "the decoder's warning";
}

}  // namespace
