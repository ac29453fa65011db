// The agent's key store: made once for root alone, never overwritten, and read back exactly.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "qamutility/key_store.h"
#include "test_root.h"
#include "win32/core.h"

namespace {

std::string StorePath() { return hl::Utf16ToUtf8(KeyStorePath()); }

TEST(CredentialKeyStore, CreatedForRootAloneAndNeverOverwritten) {
    EXPECT_EQ(hl_test::RootPath("var/lib/Tollan/Tollan Agent/keystore"), StorePath());
    KeyStore missing;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), LoadKeyStore(missing));

    ASSERT_EQ(DWORD(ERROR_SUCCESS), CreateKeyStore());
    struct stat st {};
    ASSERT_EQ(0, stat(StorePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);

    const std::string before = hl_test::ReadFile(StorePath());
    EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), CreateKeyStore());
    EXPECT_EQ(before, hl_test::ReadFile(StorePath()));

    KeyStore store;
    ASSERT_EQ(DWORD(ERROR_SUCCESS), LoadKeyStore(store));
    KeyIdentifier id;
    ASSERT_NE(nullptr, store.Current(&id));
    EXPECT_EQ(kKeyStoreKeyBytes, store.Current(nullptr)->size());
    ASSERT_NE(nullptr, store.Legacy());
    EXPECT_EQ(before, store.Serialize());
}

TEST(CredentialKeyStore, MalformedStoresAreRefused) {
    const std::string id(64, 'a'), key(64, 'b');
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"key " + id + " " + key + "\nlegacy " + key + "\n", true},
        {"", true},
        {"key " + id + "\n", false},
        {"key " + id + " " + key.substr(2) + "\n", false},
        {"key " + id + " " + key + " extra\n", false},
        {"legacy " + std::string(64, 'g') + "\n", false},
        {"other " + key + "\n", false},
    };
    for (const Case& c : cases) {
        KeyStore store;
        EXPECT_EQ(c.ok, store.Parse(c.text)) << c.text;
    }
}

}  // namespace
