// Sessions and user tokens: who is logged on where, and the tokens the process layer runs users with.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hl/faults.h"
#include "identity_fixture.h"
#include "qamutility/sessions.h"
#include "test_root.h"

namespace {

using namespace identity_test;
using sessions_test::ComputerName;

// Runs without root or logins. The process is in session 0, and each user-session query returns
// 0xFFFFFFFF when no user session exists.
TEST(SessionsTest, WithNobodyLoggedOnThereIsNoUserSession) {
    EXPECT_TRUE(TS::IsTerminalServicesAvailable());
    EXPECT_EQ(TS::GetSessionId(), 0u);
    EXPECT_EQ(TS::GetConsoleSessionId(), 0xFFFFFFFFu);
    EXPECT_EQ(TS::GetUserSessionId(), 0xFFFFFFFFu);
    EXPECT_EQ(TS::GetCurrentUserSession(), 0xFFFFFFFFu);

    std::u16string domain, user;
    // Both interactive-user lookups fail with ERROR_NOT_LOGGED_ON instead of returning an empty
    // name or SID.
    EXPECT_FALSE(GetInteractiveUser(domain, user));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOGGED_ON));
    EXPECT_FALSE(IsUserLoggedOn());
    Security::Sid sid;
    EXPECT_FALSE(GetInteractiveUserSid(sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOGGED_ON));
}

TEST(SessionsTest, TheConsoleUserIsTheInteractiveUser) {
    SKIP_UNLESS_ROOT();
    // An earlier root login on a pseudo-terminal shows that the tty1 login, not the first one
    // made, is taken as the console.
    UtmpLogin remote("root", "pts/0");
    LoggedOn console("nobody", "tty1");
    EXPECT_EQ(TS::GetConsoleSessionId(), console.SessionId());
    // The service runs in session 0, so the user's session is the console's.
    EXPECT_EQ(TS::GetUserSessionId(), console.SessionId());
    EXPECT_EQ(TS::GetCurrentUserSession(), console.SessionId());

    std::u16string domain, user;
    ASSERT_TRUE(GetInteractiveUser(domain, user));
    EXPECT_EQ(user, u"nobody");
    // The domain is the computer name in upper case, so the expectation is upper-cased in place
    // with CharUpperW.
    std::u16string upper = ComputerName();
    CharUpperW(upper.data());
    EXPECT_EQ(domain, upper);
    Security::Sid sid;
    ASSERT_TRUE(GetInteractiveUserSid(sid));
    EXPECT_EQ(Security::SidToString(sid.Get()), u"S-1-22-1-65534");
}

// There are two pseudo-terminal logins and no console. The first one constructed is taken as the
// user's session, even though the second belongs to root.
TEST(SessionsTest, WithoutAConsoleLoginTheFirstActiveSessionIsTheUsers) {
    SKIP_UNLESS_ROOT();
    LoggedOn first("nobody", "pts/1");
    LoggedOn second("root", "pts/2");
    EXPECT_EQ(TS::GetUserSessionId(), first.SessionId());
}

// When enumeration fails, SessionList builds a single record itself, and IsBuiltLocally tells
// callers the list did not come from the enumeration.
TEST(SessionsTest, WhenNoSessionCanBeListedTheListIsOneConsoleRecord) {
    // Nothing signals that terminal services are ready, so the list is not waited for.
    hl::InjectFault("WTSEnumerateSessionsW", ERROR_NOT_ENOUGH_MEMORY);
    SessionList sessions;
    ASSERT_EQ(sessions.GetCount(), 1u);
    EXPECT_TRUE(sessions.IsBuiltLocally());
    EXPECT_EQ(sessions[0].SessionId, 0u);
    EXPECT_EQ(std::u16string(sessions[0].pWinStationName), u"Console");
    // Nobody is logged on in session 0, so there is no user token for it.
    EXPECT_EQ(sessions[0].State, WTSConnected);
    // Next walks the records: the one record gives one non-null result, and the call after it
    // gives null.
    EXPECT_NE(sessions.Next(), nullptr);
    EXPECT_EQ(sessions.Next(), nullptr);
    // Cleared so the injected failure does not reach the cases that follow.
    hl::ClearFaults();
}

TEST(SessionsTest, ALocalSystemCallerGetsTheSessionUsersToken) {
    SKIP_UNLESS_ROOT();
    LoggedOn login("nobody", "tty1");
    Security::Token token;
    // With a null SID the token comes from the session's logged-on user. It is nobody's, it is
    // tied to that session, and it is primary as process creation needs.
    ASSERT_TRUE(FindUserProcessToken(nullptr, static_cast<LONG>(login.SessionId()), token));
    EXPECT_EQ(security_test::TokenUserText(token.Get()), u"S-1-22-1-65534");
    EXPECT_EQ(security_test::TokenDword(token.Get(), TokenSessionId), login.SessionId());
    EXPECT_EQ(security_test::TokenDword(token.Get(), TokenType), static_cast<DWORD>(TokenPrimary));

    // The own token, when it is the user's own in the session asked for.
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-18", &system));
    // Asking with the LocalSystem SID for session 0 returns the process's own token, since the
    // root process runs as S-1-5-18 in session 0.
    EXPECT_TRUE(FindUserProcessToken(system, 0, token));
    EXPECT_EQ(security_test::TokenUserText(token.Get()), u"S-1-5-18");
    LocalFree(system);

    // A session without a user, or none at all, ends the search at once.
    struct Case {
        LONG session;
        DWORD error;
    } cases[] = {{0, ERROR_NO_TOKEN}, {static_cast<LONG>(login.SessionId() + 1), ERROR_CTX_WINSTATION_NOT_FOUND}};
    for (const Case& c : cases) {
        EXPECT_FALSE(FindUserProcessToken(nullptr, c.session, token));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(SessionsTest, WithoutTheSessionsTokenTheUsersProcessIsFoundByItsImage) {
    SKIP_UNLESS_ROOT();
    // A process of this program running as nobody, next to this one running as root.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // setresuid sets the real, effective and saved ids, so the child cannot get root back. On
        // failure it exits without writing; its copy of the write end closes, and the parent's
        // read returns 0 and fails the assertion.
        if (setresuid(65534, 65534, 65534) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        // The child sleeps until it is killed at the end of the test.
        for (;;) pause();
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // The image sought is this program's own short name, which the forked child shares.
    std::u16string image = hl::Utf8ToUtf16(program_invocation_short_name);
    CharUpperW(image.data());  // image names compare without regard to case

    PSID nobody = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-22-1-65534", &nobody));
    Security::Token token;
    // With WTSQueryUserToken failing, the token is found by scanning for a process with the given
    // SID and image instead of asking the session.
    hl::InjectFault("WTSQueryUserToken", ERROR_ACCESS_DENIED);
    EXPECT_TRUE(FindUserProcessToken(nobody, -1, token, image.c_str()));
    EXPECT_EQ(security_test::TokenUserText(token.Get()), u"S-1-22-1-65534");

    hl::InjectFault("WTSQueryUserToken", ERROR_ACCESS_DENIED);
    // No process has this image, so the search ends with ERROR_NOT_FOUND.
    EXPECT_FALSE(FindUserProcessToken(nobody, -1, token, u"no-such-program"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    hl::ClearFaults();
    LocalFree(nobody);
    kill(child, SIGKILL);
    // Reaps the killed child so no zombie remains.
    waitpid(child, nullptr, 0);
}

TEST(SessionsTest, ACopyIsElevatedOnlyWhenItsSourceCanBe) {
    SKIP_UNLESS_ROOT();
    Security::Token own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.Receive()));
    // Root's own token counts as elevated; a null token is simply reported as not elevated.
    EXPECT_TRUE(Security::IsTokenElevated(own.Get()));
    EXPECT_FALSE(Security::IsTokenElevated(nullptr));

    Security::Token copy;
    // With the third argument true, a copy of an elevated token stays elevated and is a primary
    // token.
    ASSERT_TRUE(Security::Token::CopyToken(copy, own.Get(), true));
    EXPECT_TRUE(Security::IsTokenElevated(copy.Get()));
    EXPECT_EQ(security_test::TokenDword(copy.Get(), TokenType), static_cast<DWORD>(TokenPrimary));

    // A standard user has no linked administrator token: the copy is a plain one.
    LoggedOn login("nobody", "pts/0");
    // Copying nobody's token the same way gives a token that is not elevated but keeps its user
    // and session.
    ASSERT_TRUE(Security::Token::CopyToken(copy, login.Token(), true));
    EXPECT_FALSE(Security::IsTokenElevated(copy.Get()));
    EXPECT_EQ(security_test::TokenUserText(copy.Get()), u"S-1-22-1-65534");
    EXPECT_EQ(Security::GetTokenSessionId(copy.Get()), login.SessionId());
}

// Each case builds a SID from a 6-byte authority and up to eight sub-authorities, then checks its
// text and whether it is LocalSystem. The last case prints as S-1-5-18 yet is not LocalSystem, so
// IsLocalSystemSid compares more than the text.
TEST(SessionsTest, SidsReadAsTheirAuthorityByteAndSubAuthorities) {
    struct Case {
        BYTE authority[6];
        std::vector<DWORD> subs;
        const char16_t* text;
        bool localSystem;
    } cases[] = {
        {{0, 0, 0, 0, 0, 5}, {18}, u"S-1-5-18", true},
        {{0, 0, 0, 0, 0, 5}, {19}, u"S-1-5-19", false},
        {{0, 0, 0, 0, 0, 22}, {1, 0}, u"S-1-22-1-0", false},
        {{0, 0, 0, 0, 0, 16}, {4096}, u"S-1-16-4096", false},
        // Only the last byte of a large authority is written.
        {{0, 0, 0, 0, 1, 5}, {18}, u"S-1-5-18", false},
    };
    for (const Case& c : cases) {
        SID_IDENTIFIER_AUTHORITY authority;
        std::copy(c.authority, c.authority + 6, authority.Value);
        PSID sid = nullptr;
        // Unused sub-authorities are passed as zero; AllocateAndInitializeSid reads only as many
        // as the count given.
        DWORD s[8] = {};
        std::copy(c.subs.begin(), c.subs.end(), s);
        ASSERT_TRUE(AllocateAndInitializeSid(&authority, static_cast<BYTE>(c.subs.size()), s[0], s[1], s[2], s[3], s[4],
                                             s[5], s[6], s[7], &sid));
        // The holder frees the SID with FreeSid, matching AllocateAndInitializeSid.
        Security::Sid holder(sid, Security::Sid::Release::FreeSid);
        EXPECT_EQ(Security::SidToString(holder.Get()), c.text);
        EXPECT_EQ(Security::IsLocalSystemSid(holder.Get()), c.localSystem) << hl::Utf16ToUtf8(c.text);
    }
    // A null SID prints as an empty string.
    EXPECT_EQ(Security::SidToString(nullptr), u"");
}

TEST(SessionsTest, EnablingAPrivilegeSucceedsOnlyWhenTheTokenHoldsIt) {
    // Root holds the take-ownership privilege and counts as LocalSystem. Other users lack the
    // privilege, so enabling it fails with ERROR_NOT_ALL_ASSIGNED.
    if (hl_test::IsRoot()) {
        EXPECT_TRUE(Security::EnablePrivilege(SE_TAKE_OWNERSHIP_NAME, true));
        EXPECT_TRUE(Security::IsLocalSystem());
    } else {
        EXPECT_FALSE(Security::EnablePrivilege(SE_TAKE_OWNERSHIP_NAME, true));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    }
    // An unknown name fails with ERROR_NO_SUCH_PRIVILEGE whoever runs the test.
    EXPECT_FALSE(Security::EnablePrivilege(u"SeNoSuchPrivilege", true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

}  // namespace
