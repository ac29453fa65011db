// Per-thread impersonation: one thread acts as a user while the others stay root.
#include <fcntl.h>
#include <pthread.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hl/strings.h"
#include "hl/token.h"
#include "test_root.h"
#include "test_user.h"
#include "token_text.h"
#include "win32/security.h"

namespace {

using security_test::TestUser;

uid_t OwnerOfNewFile(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return static_cast<uid_t>(-1);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    return st.st_uid;
}

std::u16string UserName() {
    WCHAR name[64];
    DWORD size = 64;
    return GetUserNameW(name, &size) ? std::u16string(name) : u"(error)";
}

// Hands turns between two threads. A wait gives up after a while, so a thread that failed before
// handing its turn over makes the test fail instead of hanging it.
class Turns {
public:
    void Give(int turn) {
        std::lock_guard<std::mutex> g(lock_);
        turn_ = turn;
        changed_.notify_all();
    }
    [[nodiscard]] bool Await(int turn) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(10), [&] { return turn_ == turn; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int turn_ = 0;
};

TEST(Impersonation, OnlyTheImpersonatingThreadActsAsTheUser) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "impersonating another user needs root";
    std::unique_ptr<TestUser> user = TestUser::Create("Imp-Pass-42");
    ASSERT_TRUE(user);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", u"Imp-Pass-42", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));

    // The user must reach the folder through the test's root, which only root may enter.
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);
    const std::string shared = hl_test::RootPath("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string secret = hl_test::RootPath("secret");
    ASSERT_EQ(OwnerOfNewFile(secret), 0u);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

    Turns turns;
    uid_t asUser = 1, afterRevert = 1;
    std::u16string nameAsUser, threadTokenUser;
    bool secretReadable = true;
    DWORD noTokenError = 0;
    hl::TokenCredentials seen;
    bool sawImpersonation = false;
    std::thread worker([&] {
        // The turn goes back to the main thread however this part ends, a failed check included.
        [&] {
            ASSERT_TRUE(ImpersonateLoggedOnUser(token));
            asUser = OwnerOfNewFile(shared + "/by-user");
            nameAsUser = UserName();
            int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
            secretReadable = fd >= 0;
            if (fd >= 0) close(fd);
            HANDLE threadToken = nullptr;
            if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken)) {
                threadTokenUser = security_test::TokenUserText(threadToken);
                CloseHandle(threadToken);
            }
            sawImpersonation = hl::GetThreadImpersonation(&seen);
        }();
        turns.Give(1);
        EXPECT_TRUE(turns.Await(2)) << "the main thread never handed the turn back";
        EXPECT_TRUE(RevertToSelf());
        afterRevert = OwnerOfNewFile(shared + "/after-revert");
        HANDLE none = nullptr;
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none)) noTokenError = GetLastError();
    });

    EXPECT_TRUE(turns.Await(1)) << "the worker never handed its turn over";
    // While the worker acts as the user, this thread is still root.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(OwnerOfNewFile(shared + "/by-root"), 0u);
    EXPECT_EQ(UserName(), u"SYSTEM");
    hl::TokenCredentials mine;
    EXPECT_FALSE(hl::GetThreadImpersonation(&mine));
    turns.Give(2);
    worker.join();

    EXPECT_EQ(asUser, user->uid());
    EXPECT_EQ(nameAsUser, user->wname());
    EXPECT_FALSE(secretReadable);
    EXPECT_EQ(threadTokenUser, u"S-1-22-1-" + hl::Utf8ToUtf16(std::to_string(user->uid())));
    ASSERT_TRUE(sawImpersonation);
    EXPECT_EQ(seen.uid, user->uid());
    EXPECT_EQ(seen.gid, user->gid());
    EXPECT_EQ(afterRevert, 0u);
    EXPECT_EQ(noTokenError, static_cast<DWORD>(ERROR_NO_TOKEN));

    hl::TokenCredentials fromHandle;
    ASSERT_TRUE(hl::GetTokenCredentials(token, &fromHandle));
    EXPECT_EQ(fromHandle.uid, user->uid());
    EXPECT_EQ(hl::ProcessCredentials().uid, 0u);
    CloseHandle(token);
}

// What a thread is when it starts: its effective and file-system ids, its groups, whether it may
// read a file only root may read, and whether it holds a thread token.
struct StartIdentity {
    uid_t euid = 1;
    uid_t fsuid = 1;
    gid_t egid = 1;
    std::vector<gid_t> groups;
    bool readsSecret = false;
    DWORD tokenError = 0;

    void Capture(const std::string& secret) {
        euid = geteuid();
        fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        egid = getegid();
        groups = hl::ThreadGroups();
        int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
        readsSecret = fd >= 0;
        if (fd >= 0) close(fd);
        HANDLE token = nullptr;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
            CloseHandle(token);
        else
            tokenError = GetLastError();
    }
};

// A thread made while its creator impersonates starts as the process, as on Windows, however it is
// made (std::thread, pthread_create) and also while the creator acts on files as the process;
// its creator goes on as the user.
TEST(Impersonation, AThreadMadeWhileImpersonatingStartsAsTheProcess) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "impersonating another user needs root";
    std::unique_ptr<TestUser> user = TestUser::Create("Thread-Pass-42");
    ASSERT_TRUE(user);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", u"Thread-Pass-42", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);
    const std::string secret = hl_test::RootPath("secret");
    ASSERT_EQ(OwnerOfNewFile(secret), 0u);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

    StartIdentity viaStdThread, viaPthread, viaFileScope, creatorAfter;
    std::thread creator([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        std::thread([&] { viaStdThread.Capture(secret); }).join();
        pthread_t raw;
        ASSERT_EQ(pthread_create(
                      &raw, nullptr,
                      [](void* target) -> void* {
                          std::unique_ptr<std::pair<StartIdentity*, const std::string*>> pair(
                              static_cast<std::pair<StartIdentity*, const std::string*>*>(target));
                          pair->first->Capture(*pair->second);
                          return nullptr;
                      },
                      new std::pair<StartIdentity*, const std::string*>(&viaPthread, &secret)),
                  0);
        pthread_join(raw, nullptr);
        {
            hl::ProcessFileIdentity asProcess;
            std::thread([&] { viaFileScope.Capture(secret); }).join();
        }
        creatorAfter.Capture(secret);
        EXPECT_TRUE(RevertToSelf());
    });
    creator.join();

    const std::vector<gid_t> processGroups = hl::ProcessCredentials().groups;
    for (const StartIdentity* started : {&viaStdThread, &viaPthread, &viaFileScope}) {
        EXPECT_EQ(started->euid, 0u);
        EXPECT_EQ(started->fsuid, 0u);
        EXPECT_EQ(started->egid, 0u);
        EXPECT_EQ(started->groups, processGroups);
        EXPECT_TRUE(started->readsSecret);
        EXPECT_EQ(started->tokenError, static_cast<DWORD>(ERROR_NO_TOKEN));
    }
    EXPECT_EQ(creatorAfter.euid, user->uid());
    EXPECT_EQ(creatorAfter.fsuid, user->uid());
    EXPECT_EQ(creatorAfter.egid, user->gid());
    EXPECT_FALSE(creatorAfter.readsSecret);
    EXPECT_EQ(creatorAfter.tokenError, 0u);
    CloseHandle(token);
}

TEST(Impersonation, NeedsATokenHandleWithTheRightAccess) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "impersonating another user needs root";
    HANDLE self = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self));
    EXPECT_FALSE(ImpersonateLoggedOnUser(self));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(self);
    EXPECT_FALSE(ImpersonateLoggedOnUser(reinterpret_cast<HANDLE>(0x4444)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Impersonating the process's own token works and reads as LocalSystem.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &self));
    ASSERT_TRUE(ImpersonateLoggedOnUser(self));
    HANDLE threadToken = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &threadToken));
    EXPECT_EQ(security_test::TokenUserText(threadToken), u"S-1-5-18");
    EXPECT_EQ(security_test::TokenDword(threadToken, TokenType), static_cast<DWORD>(TokenImpersonation));
    CloseHandle(threadToken);
    EXPECT_TRUE(RevertToSelf());
    CloseHandle(self);
}

}  // namespace
