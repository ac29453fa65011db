// The agent's key store: made once for root alone, never overwritten, and read back exactly.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "qamutility/key_store.h"
#include "child_run.h"
#include "test_root.h"
#include "test_user.h"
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

// Another user who keeps trying to open the store while it is made never gets it open, not even
// for the moment between its creation and its permissions: a descriptor opened then would read both
// keys once they are written.
TEST(CredentialKeyStore, AnotherUserNeverOpensTheStoreWhileItIsMade) {
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));  // as "/" is
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create("Racing-Store-1");
    ASSERT_TRUE(user);
    ASSERT_EQ(DWORD(ERROR_SUCCESS), CreateKeyStore());  // the folders exist before the race starts
    const std::string store = StorePath(), done = hl_test::RootPath("racing-done");
    const uid_t uid = user->uid();
    const gid_t gid = user->gid();
    hl_test::Child racer([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return 20;
        int opened = 0;
        for (unsigned long i = 0;; ++i) {
            int fd = open(store.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++opened;
                close(fd);
            }
            struct stat st {};
            if ((i & 255) == 0 && stat(done.c_str(), &st) == 0) break;
        }
        return opened == 0 ? 0 : 1;
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(0, unlink(store.c_str()));
        ASSERT_EQ(DWORD(ERROR_SUCCESS), CreateKeyStore());
    }
    ASSERT_EQ(0, mkdir(done.c_str(), 0755));
    EXPECT_EQ(0, racer.Wait()) << "another user opened the key store";
}

}  // namespace
