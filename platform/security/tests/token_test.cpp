// Tokens of this process: what they report, duplicates, sessions, privileges and handle access.
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_root.h"
#include "token_text.h"
#include "win32/security.h"

namespace {

using security_test::IntegrityText;
using security_test::TokenDword;
using security_test::TokenGroupTexts;
using security_test::TokenInfo;
using security_test::TokenUserText;

// Opens the process token with full access for each test, and skips the test unless it runs as
// root.
class ProcessTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hl_test::IsRoot()) GTEST_SKIP() << "the process token reads as LocalSystem only for root";
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token_));
    }
    void TearDown() override {
        // A skipped test never opens the token, so the handle may still be null here.
        if (token_) CloseHandle(token_);
    }
    HANDLE token_ = nullptr;
};

TEST_F(ProcessTokenTest, RootReadsAsAnElevatedLocalSystem) {
    EXPECT_EQ(TokenUserText(token_), u"S-1-5-18");
    std::vector<std::u16string> groups = TokenGroupTexts(token_);
    EXPECT_NE(std::find(groups.begin(), groups.end(), u"S-1-5-32-544"), groups.end());
    EXPECT_NE(std::find(groups.begin(), groups.end(), u"S-1-1-0"), groups.end());
    EXPECT_EQ(IntegrityText(token_), u"S-1-16-16384");
    EXPECT_EQ(TokenDword(token_, TokenElevation), 1u);
    EXPECT_EQ(TokenDword(token_, TokenElevationType), static_cast<DWORD>(TokenElevationTypeDefault));
    EXPECT_EQ(TokenDword(token_, TokenType), static_cast<DWORD>(TokenPrimary));
    EXPECT_EQ(TokenDword(token_, TokenSessionId), 0u);

    // No split tokens: the linked token of a full one does not exist.
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token_, TokenLinkedToken, &linked, sizeof linked, &size));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_LOGON_SESSION);
    // The size probe reports the size needed.
    size = 0;
    EXPECT_FALSE(GetTokenInformation(token_, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // TOKEN_USER is followed by the SID itself; S-1-5-18 has one sub-authority, so it takes 8 + 4
    // = 12 bytes.
    EXPECT_EQ(size, sizeof(TOKEN_USER) + 12);

    WCHAR name[32];
    DWORD chars = 32;
    ASSERT_TRUE(GetUserNameW(name, &chars));
    EXPECT_EQ(std::u16string(name), u"SYSTEM");
    // On success the count includes the terminating null, so the six letters of SYSTEM report 7.
    EXPECT_EQ(chars, 7u);
}

// Changing the session of a duplicate leaves the original at session 0, since the duplicate is a
// separate token.
TEST_F(ProcessTokenTest, ADuplicateMovesToAnotherSessionAlone) {
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token_, TOKEN_ALL_ACCESS, nullptr, SecurityIdentification, TokenPrimary, &copy));
    DWORD session = 3;
    ASSERT_TRUE(SetTokenInformation(copy, TokenSessionId, &session, sizeof session));
    EXPECT_EQ(TokenDword(copy, TokenSessionId), 3u);
    EXPECT_EQ(TokenDword(token_, TokenSessionId), 0u);
    EXPECT_EQ(TokenUserText(copy), u"S-1-5-18");

    // The handle's access decides what may be done through it.
    HANDLE queryOnly = nullptr;
    // A handle holding only TOKEN_QUERY can read the token, but setting information or adjusting
    // privileges through it is refused with ERROR_ACCESS_DENIED.
    ASSERT_TRUE(DuplicateTokenEx(token_, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation, &queryOnly));
    EXPECT_EQ(TokenDword(queryOnly, TokenImpersonationLevel), static_cast<DWORD>(SecurityImpersonation));
    EXPECT_FALSE(SetTokenInformation(queryOnly, TokenSessionId, &session, sizeof session));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    TOKEN_PRIVILEGES none{};
    EXPECT_FALSE(AdjustTokenPrivileges(queryOnly, FALSE, &none, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // An identification token cannot become one that acts for its user.
    HANDLE identify = nullptr, primary = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token_, 0, nullptr, SecurityIdentification, TokenImpersonation, &identify));
    EXPECT_FALSE(DuplicateTokenEx(identify, 0, nullptr, SecurityImpersonation, TokenPrimary, &primary));
    EXPECT_EQ(GetLastError(), ERROR_BAD_IMPERSONATION_LEVEL);
    CloseHandle(identify);
    // DuplicateToken's copy may be queried and impersonated, not duplicated again.
    ASSERT_TRUE(DuplicateToken(token_, SecurityImpersonation, &identify));
    EXPECT_FALSE(DuplicateTokenEx(identify, 0, nullptr, SecurityImpersonation, TokenPrimary, &primary));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(identify);
    CloseHandle(queryOnly);
    CloseHandle(copy);

    // A value that is not an open handle fails with ERROR_INVALID_HANDLE before any size is
    // written.
    EXPECT_FALSE(GetTokenInformation(reinterpret_cast<HANDLE>(0x12345), TokenUser, nullptr, 0, &session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Enables SeTakeOwnershipPrivilege through one handle, then reads it back through a second handle
// opened afterward; both reach the same token, so the change must show.
TEST_F(ProcessTokenTest, PrivilegesAreSharedByEveryHandleToTheProcessToken) {
    LUID takeOwnership;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &takeOwnership));
    TOKEN_PRIVILEGES enable{1, {{takeOwnership, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD size = 0;
    // Seeded with a nonzero value so the test proves a full success sets ERROR_SUCCESS rather than
    // leaving the old value.
    SetLastError(1234);
    ASSERT_TRUE(AdjustTokenPrivileges(token_, FALSE, &enable, sizeof previous, &previous, &size));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    HANDLE other = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &other));
    std::vector<BYTE> info = TokenInfo(other, TokenPrivileges);
    ASSERT_FALSE(info.empty());
    auto* held = reinterpret_cast<TOKEN_PRIVILEGES*>(info.data());
    bool enabled = false;
    // Only LowPart is compared, since the privilege LUIDs checked below all have HighPart 0.
    for (DWORD i = 0; i < held->PrivilegeCount; ++i)
        if (held->Privileges[i].Luid.LowPart == takeOwnership.LowPart)
            enabled = (held->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    EXPECT_TRUE(enabled);

    // The previous state undoes the change.
    ASSERT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED, 0u);
    // Passing back the previous state restores the former disabled state, so later tests see the
    // token as it started.
    ASSERT_TRUE(AdjustTokenPrivileges(other, FALSE, &previous, 0, nullptr, nullptr));
    CloseHandle(other);
}

// Privilege names map to fixed LUID low parts regardless of case, and the reverse lookup returns
// the canonical spelling.
TEST(Privileges, NamesMapToWindowsLuids) {
    struct {
        const char16_t* name;
        DWORD luid;
    } cases[] = {{u"SeAssignPrimaryTokenPrivilege", 3}, {u"SeIncreaseQuotaPrivilege", 5}, {u"SeTcbPrivilege", 7},
                 {u"SeSecurityPrivilege", 8},           {u"SeTakeOwnershipPrivilege", 9}, {u"SeBackupPrivilege", 17},
                 {u"SeRestorePrivilege", 18},           {u"SeShutdownPrivilege", 19},     {u"SeDebugPrivilege", 20},
                 {u"sedebugprivilege", 20}};
    for (const auto& c : cases) {
        LUID luid{};
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, c.name, &luid));
        EXPECT_EQ(luid.LowPart, c.luid);
        EXPECT_EQ(luid.HighPart, 0);
    }
    LUID luid{20, 0};
    WCHAR name[64];
    DWORD chars = 64;
    ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &chars));
    EXPECT_EQ(std::u16string(name), u"SeDebugPrivilege");
    // A logon right is held by accounts, never by tokens.
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, SE_BATCH_LOGON_NAME, &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

TEST(ThreadToken, AThreadThatDoesNotImpersonateHasNone) {
    HANDLE token = nullptr;
    // Without impersonation the thread has no token, and RevertToSelf still succeeds.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    EXPECT_TRUE(RevertToSelf());
}

TEST(WindowStations, HaveNoCounterpart) {
    // Window stations and desktops have no support: the open calls return null with
    // ERROR_NOT_SUPPORTED, and GetSecurityInfo returns that code directly instead of through
    // GetLastError.
    EXPECT_EQ(OpenWindowStationW(u"WinSta0", FALSE, MAXIMUM_ALLOWED), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(OpenDesktopW(u"Default", 0, FALSE, MAXIMUM_ALLOWED), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(GetProcessWindowStation(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetSecurityInfo(nullptr, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &sd),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
