/*
 * Checks which CryptAcquireContextW requests succeed and which error each rejected one reports,
 * then checks CryptGenRandom on the shared provider fixture. A table drives the acquire cases:
 * each success must yield a nonzero handle that can be released exactly once, and each failure
 * must report its own code and zero the handle. One test injects a fault to show that its code
 * reaches the caller for a single call only.
 */
#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "hl/faults.h"

using namespace crypto_test;

namespace {

TEST(CryptProviderTest, OnlyTheAesProviderWithEphemeralKeySets) {
    struct Case {
        const char16_t* name;
        DWORD type;
        DWORD flags;
        const char16_t* container;
        uint32_t error;  // 0: acquired
    };
    // Only PROV_RSA_AES with CRYPT_VERIFYCONTEXT and no container is expected to succeed, under
    // either the AES provider name in any letter case or no name; every other row changes one
    // input and names the code it must produce.
    const Case table[] = {
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT, nullptr, 0},
        {u"microsoft enhanced rsa and aes cryptographic provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, nullptr, 0},
        {nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr, 0},
        {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, nullptr,
         uint32_t(NTE_KEYSET_NOT_DEF)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, nullptr, uint32_t(NTE_BAD_PROV_TYPE)},
        {nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, nullptr, uint32_t(NTE_PROV_TYPE_NOT_DEF)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, nullptr, uint32_t(NTE_BAD_KEYSET)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, u"Agent", uint32_t(NTE_BAD_KEYSET)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET, u"Agent", uint32_t(ERROR_NOT_SUPPORTED)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT, u"Agent", uint32_t(NTE_BAD_FLAGS)},
        {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | 0x1000, nullptr, uint32_t(NTE_BAD_FLAGS)},
    };
    for (const Case& c : table) {
        // 77 is a nonzero start value, so the failure branch proves the call writes 0 rather than
        // leaving the handle untouched.
        HCRYPTPROV provider = 77;
        const BOOL acquired = CryptAcquireContextW(&provider, c.container, c.name, c.type, c.flags);
        if (c.error == 0) {
            ASSERT_TRUE(acquired);
            EXPECT_NE(provider, 0u);
            EXPECT_TRUE(CryptReleaseContext(provider, 0));
            // The second release of the same handle must fail with NTE_BAD_UID.
            EXPECT_EQ(Failure(CryptReleaseContext(provider, 0)), uint32_t(NTE_BAD_UID)) << "released once only";
        } else {
            EXPECT_EQ(Failure(acquired), c.error);
            EXPECT_EQ(provider, 0u);
        }
    }
    // A null handle pointer is rejected with ERROR_INVALID_PARAMETER even though the other
    // arguments form an accepted request.
    EXPECT_EQ(Failure(CryptAcquireContextW(nullptr, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)),
              uint32_t(ERROR_INVALID_PARAMETER));
}

TEST(CryptProviderTest, InjectedFailureReachesTheCaller) {
    // The injected code is expected from the next call only, because the identical call after it
    // must succeed.
    hl::InjectFault("CryptAcquireContextW", 1359u);
    HCRYPTPROV provider = 0;
    EXPECT_EQ(Failure(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)),
              1359u);
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

class CryptRandomTest : public ProviderTest {};

TEST_F(CryptRandomTest, FillsBuffersWithFreshBytes) {
    Bytes first(64, 0), second(64, 0);
    ASSERT_TRUE(CryptGenRandom(provider, 64, first.data()));
    ASSERT_TRUE(CryptGenRandom(provider, 64, second.data()));
    EXPECT_NE(first, Bytes(64, 0));
    // Two fills differing shows each call draws new bytes rather than repeating a buffer.
    EXPECT_NE(first, second);
    // Offsetting the fixture's handle by 8 yields a value this test never acquired, which must be
    // rejected with NTE_BAD_UID.
    EXPECT_EQ(Failure(CryptGenRandom(provider + 8, 4, first.data())), uint32_t(NTE_BAD_UID));
}

}  // namespace
