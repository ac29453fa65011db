// Terminal-services sessions over utmp logins in the test's machine-state root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hl/strings.h"
#include "sessions/login_sessions.h"
#include "test_root.h"
#include "utmp_login.h"
#include "win32/lm.h"
#include "win32/security.h"
#include "win32/sync.h"
#include "win32/wtsapi32.h"

namespace {

using sessions_test::ComputerName;
using sessions_test::UtmpLogin;

// One enumerated session cut down to the compared fields; the defaulted equality lets vectors
// compare element by element, order included.
struct Listed {
    DWORD id;
    std::u16string station;
    WTS_CONNECTSTATE_CLASS state;
    bool operator==(const Listed&) const = default;
};

// Enumerate copies the station names out before WTSFreeMemory, since pWinStationName points into
// the block that call frees.
std::vector<Listed> Enumerate() {
    PWTS_SESSION_INFOW infos = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count));
    std::vector<Listed> out;
    for (DWORD i = 0; i < count; ++i) out.push_back({infos[i].SessionId, infos[i].pWinStationName, infos[i].State});
    WTSFreeMemory(infos);
    return out;
}

std::u16string QueryText(DWORD session, WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    // A failed query yields a text no session has, so the failing expectation shows it instead of
    // crashing.
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes)) return u"<error>";
    std::u16string text(buffer);
    // The byte count includes the terminator: "nobody", 6 characters, takes 14 bytes.
    EXPECT_EQ(bytes, (text.size() + 1) * sizeof(WCHAR));
    WTSFreeMemory(buffer);
    return text;
}

DWORD QueryDword(DWORD session, WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    EXPECT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes));
    EXPECT_EQ(bytes, sizeof(DWORD));
    // Without a buffer a fixed value is returned so the comparison fails instead of reading
    // through null.
    DWORD value = buffer ? *reinterpret_cast<DWORD*>(buffer) : 0xDEADBEEF;
    WTSFreeMemory(buffer);
    return value;
}

std::u16string TokenUserText(HANDLE token) {
    // The TOKEN_USER and its SID must fit in 256 bytes; if they do not, the call fails and
    // "<error>" comes back.
    BYTE buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return u"<error>";
    LPWSTR text = nullptr;
    // The converted text is allocated by the call and released with LocalFree below.
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::u16string out(text);
    LocalFree(text);
    return out;
}

TEST(WTSSessionsTest, WithNobodyLoggedOnOnlyTheServicesSessionExists) {
    // With no live utmp login only session 0 is left, named Services and disconnected.
    EXPECT_EQ(Enumerate(), (std::vector<Listed>{{0, u"Services", WTSDisconnected}}));
    // No console line has been seen, so the console stays WTS_CURRENT_SESSION.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    DWORD session = 99;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 0u);
    // WTS_CURRENT_SESSION resolves to this process's session 0, which has no user, so the name is
    // empty.
    EXPECT_EQ(QueryText(WTS_CURRENT_SESSION, WTSUserName), u"");
    // The domain is given only to sessions with a user, so session 0 gets "".
    EXPECT_EQ(QueryText(0, WTSDomainName), u"");
    EXPECT_EQ(QueryText(0, WTSWinStationName), u"Services");
    EXPECT_EQ(QueryDword(0, WTSConnectState), static_cast<DWORD>(WTSDisconnected));

    LPBYTE info = nullptr;
    // Session 0 has no user and no other login exists, so nobody counts as logged on.
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 1, &info), static_cast<DWORD>(ERROR_NOT_LOGGED_ON));

    // Nothing ever creates the terminal-services ready event here: the waiters' open fails.
    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\TermSrvReadyEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WTSSessionsTest, LoginsAreSessionsAndTheFirstConsoleLineIsTheConsole) {
    UtmpLogin remote("nobody", "pts/0");
    UtmpLogin console("root", "tty1");
    UtmpLogin secondConsole("nobody", "tty2");

    // Sessions follow utmp order after session 0; tty1 is the first console line and becomes
    // "Console", while tty2, also a console line, keeps its own name.
    EXPECT_EQ(Enumerate(), (std::vector<Listed>{{0, u"Services", WTSDisconnected},
                                                {remote.SessionId(), u"pts/0", WTSActive},
                                                {console.SessionId(), u"Console", WTSActive},
                                                {secondConsole.SessionId(), u"tty2", WTSActive}}));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), console.SessionId());

    EXPECT_EQ(QueryText(remote.SessionId(), WTSUserName), u"nobody");
    // Every local login reports the computer name as its domain.
    EXPECT_EQ(QueryText(remote.SessionId(), WTSDomainName), ComputerName());
    EXPECT_EQ(QueryText(console.SessionId(), WTSWinStationName), u"Console");
    EXPECT_EQ(QueryDword(console.SessionId(), WTSSessionId), console.SessionId());
    EXPECT_EQ(QueryDword(remote.SessionId(), WTSConnectState), static_cast<DWORD>(WTSActive));

    // The login process is in its session; this test, outside every login, is in session 0.
    DWORD session = 0;
    // The login process leads its own Linux session, whose id is the session number.
    ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(remote.Pid()), &session));
    EXPECT_EQ(session, remote.SessionId());
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 0u);

    // A service asking for the workstation's user gets the console's.
    LPBYTE buffer = nullptr;
    // This process is in session 0, which has no user, so the lookup falls back to the console
    // login's root.
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), static_cast<DWORD>(NERR_Success));
    auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(buffer);
    EXPECT_EQ(std::u16string(info->wkui1_username), u"root");
    EXPECT_EQ(std::u16string(info->wkui1_logon_domain), ComputerName());
    // Other domains are an empty text, not a null pointer.
    EXPECT_EQ(std::u16string(info->wkui1_oth_domains), u"");
    EXPECT_EQ(std::u16string(info->wkui1_logon_server), ComputerName());
    NetApiBufferFree(buffer);
}

TEST(WTSSessionsTest, ALoginWhoseProcessHasEndedIsGone) {
    UtmpLogin login("nobody", "tty1");
    // The id is taken before End, which sets the pid to -1.
    DWORD session = login.SessionId();
    // The utmp record stays, but its process is dead, so the login no longer counts.
    login.End();
    EXPECT_EQ(Enumerate().size(), 1u);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    // Querying the vanished session fails as if it had never existed.
    EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &buffer, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CTX_WINSTATION_NOT_FOUND));
}

TEST(WTSSessionsTest, ConsoleLinesAreTheConsoleTerminalsAndDisplays) {
    struct Case {
        const char* line;
        bool console;
    } cases[] = {{"console", true}, {"tty3", true}, {":0", true}, {":1.0", true},
                 {"pts/1", false},  {"ttyS0", false}, {"tty", false}, {":x", false}};
    for (const Case& c : cases) {
        // Each case ends its login before the next, so the dead record is skipped and the next
        // login is the only live one, free to become the console.
        UtmpLogin login("nobody", c.line);
        EXPECT_EQ(WTSGetActiveConsoleSessionId() == login.SessionId(), c.console) << c.line;
        login.End();
    }
}

TEST(WTSSessionsTest, TheUserTokenIsTheSessionUsersInItsSession) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "tokens of other users need root";
    UtmpLogin login("nobody", "pts/3");
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(login.SessionId(), &token));
    EXPECT_EQ(TokenUserText(token), u"S-1-22-1-65534");
    DWORD session = 0, size = 0;
    // The token carries the session it was made for.
    ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size));
    EXPECT_EQ(session, login.SessionId());
    TOKEN_TYPE type{};
    ASSERT_TRUE(GetTokenInformation(token, TokenType, &type, sizeof type, &size));
    EXPECT_EQ(type, TokenPrimary);

    // A thread acting as a user does not hold the privilege this takes.
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    HANDLE other = nullptr;
    // The check uses the thread's effective uid, which impersonation changed from root.
    EXPECT_FALSE(WTSQueryUserToken(login.SessionId(), &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(RevertToSelf());
    CloseHandle(token);

    struct Case {
        DWORD session;
        DWORD error;
    } failures[] = {{0, ERROR_NO_TOKEN}, {login.SessionId() + 1, ERROR_CTX_WINSTATION_NOT_FOUND}};
    for (const Case& c : failures) {
        EXPECT_FALSE(WTSQueryUserToken(c.session, &other));
        EXPECT_EQ(GetLastError(), c.error) << c.session;
        // The output is set to null once the pointer is checked, so every later failure leaves it
        // null.
        EXPECT_EQ(other, nullptr);
    }
    // An account that no longer exists has no token to give.
    UtmpLogin gone("hl-no-such-user", "pts/4");
    // The utmp name has no account, so the lookup fails as for a session without a user.
    EXPECT_FALSE(WTSQueryUserToken(gone.SessionId(), &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(WTSSessionsTest, BadArgumentsAreRefused) {
    PWTS_SESSION_INFOW infos = nullptr;
    DWORD count = 0;
    // Only WTS_CURRENT_SERVER_HANDLE is accepted as server.
    EXPECT_FALSE(WTSEnumerateSessionsW(reinterpret_cast<HANDLE>(0x10), 0, 1, &infos, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Reserved must be 0 and Version must be 1.
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 1, 1, &infos, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &infos, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    // WTSClientName lies inside the accepted range but has no case, so it is unsupported; 99 lies
    // outside and is a bad parameter.
    EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 0, WTSClientName, &buffer, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 0, static_cast<WTS_INFO_CLASS>(99), &buffer, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    DWORD session = 0;
    // No process has this id, so reading its identity fails.
    EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LPBYTE info = nullptr;
    // Only levels 0 and 1 are served.
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 1101, &info), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    WCHAR server[] = u"x";
    // Any non-null first argument is refused.
    EXPECT_EQ(NetWkstaUserGetInfo(server, 1, &info), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WTSSessionsTest, LogindIdsBecomeSessionNumbers) {
    EXPECT_EQ(hl::SessionNumberOfLogindId("3"), 3u);
    EXPECT_EQ(hl::SessionNumberOfLogindId("417"), 417u);
    // A "c" prefix sets 0x40000000 and adds the digits after it, so "c1" gives 0x40000001 and a
    // bare "c" adds nothing.
    EXPECT_EQ(hl::SessionNumberOfLogindId("c1"), 0x40000001u);
    EXPECT_EQ(hl::SessionNumberOfLogindId("c"), 0x40000000u);
}

}  // namespace
