// The logging operations through the process's own log object, which follows the machine-state root.
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agentlog_fixture.h"
#include "qamutility/agentlog.h"
#include "hl/faults.h"
#include "qamutility/errortext.h"
#include "win32/security.h"

namespace {

TEST(AgentLogFunctions, EachOperationWritesItsTextAndSuffix) {
    LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"plain %d %s", 1, u"two");
    LogErrorMessage(LOG_SEVERITY_ERROR, u"src", ERROR_FILE_NOT_FOUND, u"open %s", u"x");
    LogComErrorMessage(LOG_SEVERITY_ERROR, u"src", _com_error(E_FAIL), u"com");
    LogAtlErrorMessage(LOG_SEVERITY_ERROR, u"src", E_OUTOFMEMORY, u"atl");
    LogCrtErrorMessage(LOG_SEVERITY_ERROR, u"src", std::runtime_error("boom"), u"crt");
    LogUnknownErrorMessage(LOG_SEVERITY_ERROR, u"src", u"unknown");
    LogUnknownErrorMessage(LOG_SEVERITY_ERROR, u"src", u"");  // no text, no record
    LogSourceLineMessage(LOG_SEVERITY_WARNING, "/src/qamutility/base64.cpp", 567, u"line");

    std::vector<agentlog_test::Event> events = agentlog_test::Events(agentlog_test::DefaultLogFile());
    // Eight calls give seven records because the call with empty text writes nothing. The suffixes
    // are ", error: ", ", COM error: " plus the hex code, ", ATL error: " with no code, ", CRT
    // error: " and ", unknown error".
    std::vector<std::string> want = {
        "plain 1 two",
        "open x, error: " + hl::Utf16ToUtf8(GetErrorText(ERROR_FILE_NOT_FOUND, ERROR_TEXT_WITH_CODE, 1033)),
        "com, COM error: " + hl::Utf16ToUtf8(_com_error(E_FAIL).ErrorMessage()) + " (0x80004005)",
        "atl, ATL error: " + hl::Utf16ToUtf8(_com_error(E_OUTOFMEMORY).ErrorMessage()),
        "crt, CRT error: boom",
        "unknown, unknown error",
        "line",
    };
    ASSERT_EQ(want.size(), events.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], events[i].text);
    // The source-line operation names the record by file stem and line number, and its warning
    // severity is written as "2".
    EXPECT_EQ("base64(567)", events.back().source);
    EXPECT_EQ("2", events.back().severity);
}

// The thread impersonates its own token, so writing a record has to leave the impersonation and
// return to it afterwards.
TEST(AgentLogFunctions, KeepTheCallersLastErrorUnlessTheThreadCouldNotReturnToItsUser) {
    HANDLE self = nullptr;
    // ImpersonateLoggedOnUser needs a token opened for both query and duplicate.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &self));
    ASSERT_TRUE(ImpersonateLoggedOnUser(self));

    SetLastError(ERROR_FILE_NOT_FOUND);
    LogMessage(LOG_SEVERITY_ERROR, u"src", u"written while impersonating");
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "the caller's error survives a record";

    // The injected fault makes the logger's return to the user fail. Its code replaces the
    // caller's last error instead of being hidden.
    hl::InjectFault("ImpersonateLoggedOnUser", ERROR_BAD_TOKEN_TYPE);
    SetLastError(ERROR_FILE_NOT_FOUND);
    LogMessage(LOG_SEVERITY_ERROR, u"src", u"the way back fails");
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE), GetLastError()) << "a failed return is reported";
    hl::ClearFaults();

    // This ends any impersonation still in force before the log is read and the token handle is
    // closed.
    RevertToSelf();
    CloseHandle(self);
    std::vector<agentlog_test::Event> events = agentlog_test::Events(agentlog_test::DefaultLogFile());
    // Both records are in the file, so a failed return to the user does not lose the record
    // written before it.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("the way back fails", events[1].text);
}

// Each write finds the log under the root given by the environment at that moment.
TEST(AgentLogFunctions, TheProcesssLogFollowsAChangedMachineStateRoot) {
    const std::string second = hl_test::RootPath("second");
    // Only the root is created here, and the log makes its own folders beneath it.
    std::filesystem::create_directories(second);
    LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"in the first root");
    ASSERT_TRUE(SetEnvironmentVariableW(u"HEARTHLINE_ROOT", hl::Utf8ToUtf16(second).c_str()));
    LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"in the second root");
    // The root is restored so that the third record, and DefaultLogFile, refer to the first root
    // again.
    ASSERT_TRUE(SetEnvironmentVariableW(u"HEARTHLINE_ROOT", hl::Utf8ToUtf16(hl_test::CurrentRoot()).c_str()));
    LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"back in the first");

    std::vector<std::string> first, other;
    for (const auto& e : agentlog_test::Events(agentlog_test::DefaultLogFile())) first.push_back(e.text);
    for (const auto& e : agentlog_test::Events(second + "/var/lib/Tollan/Tollan Agent/Logs/Agent.log"))
        other.push_back(e.text);
    EXPECT_EQ((std::vector<std::string>{"in the first root", "back in the first"}), first);
    EXPECT_EQ((std::vector<std::string>{"in the second root"}), other);
}

}  // namespace
