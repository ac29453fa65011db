// CZvrWin32Impersonation with real users: logons with passwords, the batch logon right granted for
// one logon only, and the interactive user found through the logins of the machine.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "../../agent/libraries/qamutility/tests/identity_fixture.h"
#include "ZvrWin32Impersonation.h"
#include "test_root.h"
#include "win32/files.h"
#include "win32/lsa.h"
#include "zvr_test_support.h"

namespace {

// Logons pass through to the layer; a test may make one of the next ones fail, and every logon
// records whether the account held the batch logon right at that moment.
std::atomic<int> g_logonsBeforeFailure{-1};
// Error code that the injected failure leaves through SetLastError.
std::atomic<DWORD> g_failureError{0};
// One entry per LogonUserW call, in call order; the fixture clears it.
std::vector<bool> g_rightHeldAtLogon;

// Declared ahead because LogonUserW, defined outside the namespace, calls it before its
// definition.
bool HoldsBatchRight(LPCWSTR userName);

}  // namespace

// Defining LogonUserW with C linkage replaces it for this test program; RTLD_NEXT finds the next
// definition, which is looked up once. The right is recorded before the failure check, so a failed
// logon is recorded too. g_logonsBeforeFailure counts logons still to pass: -1 never fails, and 0
// fails the next one and resets to -1. Example: 1 lets the first logon through, which sets it to
// 0, and fails the second.
extern "C" BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                           DWORD dwLogonProvider, PHANDLE phToken) {
    using Real = BOOL (*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "LogonUserW"));
    g_rightHeldAtLogon.push_back(HoldsBatchRight(lpszUsername));
    if (g_logonsBeforeFailure.load() == 0) {
        g_logonsBeforeFailure = -1;
        // The failed call leaves no token behind.
        if (phToken) *phToken = nullptr;
        SetLastError(g_failureError);
        return FALSE;
    }
    if (g_logonsBeforeFailure.load() > 0) --g_logonsBeforeFailure;
    return real(lpszUsername, lpszDomain, lpszPassword, dwLogonType, dwLogonProvider, phToken);
}

namespace {

using namespace identity_test;

constexpr char kPassword[] = "Batch-Logon-42";

bool HoldsBatchRight(LPCWSTR userName) {
    // Any lookup failure below counts as not holding the right.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid, domainChars = 64;
    WCHAR domain[64];
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, userName, sid, &sidSize, domain, &domainChars, &use)) return false;
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy) != STATUS_SUCCESS) return false;
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    bool held = false;
    if (LsaEnumerateAccountRights(policy, sid, &rights, &count) == STATUS_SUCCESS) {
        for (ULONG i = 0; i < count; ++i)
            held = held || std::u16string(rights[i].Buffer, rights[i].Length / sizeof(WCHAR)) == u"SeBatchLogonRight";
        LsaFreeMemory(rights);
    }
    LsaClose(policy);
    return held;
}

uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    // Records a failed stat without stopping the test; st then stays zeroed.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

// Creates a file as the calling thread is now.
void Touch(const std::string& path) {
    // The file's owner shows which user the thread acts as: root when not impersonating, the user
    // otherwise.
    HANDLE file = CreateFileW(hl::Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
}

void ExpectRaised(const ZvrExceptionPtr& e, const char* message, int line, DWORD error) {
    ASSERT_TRUE(e) << message;
    EXPECT_EQ(U8(e->GetType()), "CZvrWin32ImpersonationException");
    EXPECT_EQ(U8(e->GetMessage()), message);
    // The location must begin with the raising line, followed by a re-throw at some
    // CZvrWin32Impersonation method.
    EXPECT_EQ(U8(e->GetLocation()).rfind("line " + std::to_string(line) + "\r\n\tre-throw at CZvrWin32Impersonation::", 0), 0u)
        << U8(e->GetLocation());
    EXPECT_EQ(e->GetOSError(), error);
}

class ImpersonationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hl_test::IsRoot()) GTEST_SKIP() << "users, logons and impersonation need root";
        // The root is opened to every user so files can be created there while impersonating.
        ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0777), 0);
        user_ = TestUser::Create(kPassword);
        ASSERT_TRUE(user_);
        name_ = CZvrString(u".\\" + user_->wname());
        // Resets the replacement logon's state so one test's counts and failure setting do not
        // carry over into the next.
        g_rightHeldAtLogon.clear();
        g_logonsBeforeFailure = -1;
    }

    std::unique_ptr<TestUser> user_;
    CZvrString name_;
};

TEST_F(ImpersonationTest, ANamedUserIsLoggedOnWithTheBatchRightForThatLogonOnly) {
    const std::string again = hl_test::RootPath("again"), during = hl_test::RootPath("during"),
                      reverted = hl_test::RootPath("reverted");
    {
        CZvrWin32Impersonation impersonation;
        EXPECT_FALSE(impersonation.IsImpersonating());
        ASSERT_FALSE(CatchZvr([&] { impersonation.ImpersonateUser(name_, CZvrString(u"Batch-Logon-42"), TRUE); }));
        EXPECT_TRUE(impersonation.IsImpersonating());
        Touch(during);
        CZvrString sid;
        impersonation.GetUserSidString(sid);
        EXPECT_EQ(sid.Str(), UserSidText(user_->uid()));

        impersonation.Revert();
        EXPECT_FALSE(impersonation.IsImpersonating());
        Touch(reverted);
        impersonation.Reimpersonate();
        EXPECT_TRUE(impersonation.IsImpersonating());
        Touch(again);
    }
    // The object reverted the thread as it went.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(OwnerOf(during), user_->uid());
    // The file made between Revert and Reimpersonate belongs to root, and the other two belong to
    // the user.
    EXPECT_EQ(OwnerOf(reverted), 0u);
    EXPECT_EQ(OwnerOf(again), user_->uid());

    // The account held no batch right: the first logon went without it, the second with it, and it
    // is gone again.
    EXPECT_EQ(g_rightHeldAtLogon, (std::vector<bool>{false, true}));
    EXPECT_FALSE(HoldsBatchRight(user_->wname().c_str()));
}

TEST_F(ImpersonationTest, TheRightIsRemovedAlsoWhenTheSecondLogonFails) {
    // With 1, the first logon goes through to the real function and the second fails with
    // ERROR_ACCOUNT_RESTRICTION.
    g_logonsBeforeFailure = 1;
    g_failureError = ERROR_ACCOUNT_RESTRICTION;
    CZvrWin32Impersonation impersonation;
    auto e = CatchZvr([&] { impersonation.ImpersonateUser(name_, CZvrString(u"Batch-Logon-42"), FALSE); });
    ExpectRaised(e, "Failed to logon using user credentials", 491, ERROR_ACCOUNT_RESTRICTION);
    EXPECT_EQ(g_rightHeldAtLogon, (std::vector<bool>{false, true}));
    // The right is taken back even though the logon made with it failed.
    EXPECT_FALSE(HoldsBatchRight(user_->wname().c_str()));
    EXPECT_FALSE(impersonation.IsImpersonating());
}

TEST_F(ImpersonationTest, BadCredentialsRaiseTheLogonFailure) {
    // A wrong password gives ERROR_LOGON_FAILURE; a name without the local-machine prefix, with a
    // lone backslash, or with nothing after the prefix gives ERROR_INVALID_ACCOUNT_NAME.
    struct Case {
        std::u16string user;
        const char16_t* password;
        DWORD error;
    } cases[] = {
        {u".\\" + user_->wname(), u"wrong password", ERROR_LOGON_FAILURE},
        {user_->wname(), u"Batch-Logon-42", ERROR_INVALID_ACCOUNT_NAME},
        {u"\\" + user_->wname(), u"Batch-Logon-42", ERROR_INVALID_ACCOUNT_NAME},
        {u".\\", u"Batch-Logon-42", ERROR_INVALID_ACCOUNT_NAME},
    };
    for (const Case& c : cases) {
        CZvrWin32Impersonation impersonation;
        auto e = CatchZvr([&] { impersonation.ImpersonateUser(CZvrString(c.user), CZvrString(c.password), FALSE); });
        ExpectRaised(e, "Failed to logon using user credentials", 491, c.error);
        EXPECT_FALSE(impersonation.IsImpersonating());
    }
    // No failed case leaves the batch right on the account.
    EXPECT_FALSE(HoldsBatchRight(user_->wname().c_str()));
}

TEST_F(ImpersonationTest, ANamedUserStaysInTheServicesSessionWhenTheDesktopCannotBeReached) {
    // Someone works at the console, and the agent's desktop program cannot be found to let the named
    // user into that session: the logon still succeeds, with the token left in the service's session.
    UtmpLogin console("nobody", "tty1");
    CZvrWin32Impersonation impersonation;
    ASSERT_FALSE(CatchZvr([&] { impersonation.ImpersonateUser(name_, CZvrString(u"Batch-Logon-42"), FALSE); }));
    HANDLE thread = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    EXPECT_EQ(security_test::TokenUserText(thread), UserSidText(user_->uid()));
    EXPECT_EQ(security_test::TokenDword(thread, TokenSessionId), 0u);
    CloseHandle(thread);
}

TEST_F(ImpersonationTest, ANamedUserMovesIntoTheConsoleSessionOnceTheDesktopProgramRan) {
    // The agent's desktop program is installed and lets the named user into the console's session:
    // the token then belongs to that session, so what the user starts appears there.
    UtmpLogin console("nobody", "tty1");
    const std::string program = QAM_AGENT_DESKTOP;
    const std::u16string folder = hl::Utf8ToUtf16(program.substr(0, program.rfind('/')));
    HKEY key = nullptr;
    // Writes the install folder of the built desktop program under the key this logon reads; the
    // size counts the terminating character, in bytes.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const DWORD consoleSession = WTSGetActiveConsoleSessionId();
    // 0xFFFFFFFF means there is no console session, which would leave the test nothing to compare.
    ASSERT_NE(consoleSession, 0xFFFFFFFFu);

    CZvrWin32Impersonation impersonation;
    ASSERT_FALSE(CatchZvr([&] { impersonation.ImpersonateUser(name_, CZvrString(u"Batch-Logon-42"), FALSE); }));
    HANDLE thread = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    EXPECT_EQ(security_test::TokenUserText(thread), UserSidText(user_->uid()));
    EXPECT_EQ(security_test::TokenDword(thread, TokenSessionId), consoleSession);
    CloseHandle(thread);
}

TEST_F(ImpersonationTest, TheInteractiveUserIsTheOneLoggedOn) {
    {
        CZvrWin32Impersonation impersonation;
        auto e = CatchZvr([&] { impersonation.ImpersonateInteractiveUser(TRUE); });
        // With no login recorded anywhere, the lookup raises ERROR_NOT_LOGGED_ON.
        ExpectRaised(e, "No logged on user found on any session", 77, ERROR_NOT_LOGGED_ON);
    }
    // Records the test user as logged on at tty1; that login is the one impersonated.
    UtmpLogin login(user_->name(), "tty1");
    CZvrWin32Impersonation impersonation;
    ASSERT_FALSE(CatchZvr([&] { impersonation.ImpersonateInteractiveUser(TRUE); }));
    EXPECT_TRUE(impersonation.IsImpersonating());
    const std::string path = hl_test::RootPath("interactive");
    Touch(path);
    EXPECT_EQ(OwnerOf(path), user_->uid());
    CZvrString sid;
    impersonation.GetUserSidString(sid);
    EXPECT_EQ(sid.Str(), UserSidText(user_->uid()));
}

TEST(ImpersonationWithoutTokenTest, ReimpersonatingAndTheSidNeedAToken) {
    CZvrWin32Impersonation impersonation;
    // Without an earlier logon there is no token: both calls raise with ERROR_NOT_FOUND, and the
    // messages end with a space exactly as given.
    ExpectRaised(CatchZvr([&] { impersonation.Reimpersonate(); }), "Failed to impersonate using previously created token ",
                 109, ERROR_NOT_FOUND);
    CZvrString sid;
    ExpectRaised(CatchZvr([&] { impersonation.GetUserSidString(sid); }), "Failed to get user SID ", 117, ERROR_NOT_FOUND);
}

}  // namespace
