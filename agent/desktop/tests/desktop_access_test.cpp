// The plain invocation of QamAgentDesktop.exe, run as the library runs it: a program with the user's
// SID as its argument, whose exit code tells whether it finished its work.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/core.h"

namespace {

int RunDesktopProgram(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(QAM_AGENT_DESKTOP)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(QAM_AGENT_DESKTOP, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QamAgentDesktopTest, TheProgramIsNamedAsTheLibraryStartsIt) {
    EXPECT_EQ(std::string(QAM_AGENT_DESKTOP).substr(std::string(QAM_AGENT_DESKTOP).rfind('/') + 1), "QamAgentDesktop.exe");
}

TEST(QamAgentDesktopTest, AUserOfThisMachineEndsWithZero) {
    EXPECT_EQ(RunDesktopProgram({"S-1-5-18"}), 0);
    EXPECT_EQ(RunDesktopProgram({"S-1-22-1-" + std::to_string(getuid())}), 0);
}

TEST(QamAgentDesktopTest, AnythingElseEndsAsABadArgument) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{}, ERROR_INVALID_PARAMETER},
        {{"S-1-5-18", "extra"}, ERROR_INVALID_PARAMETER},
        {{"not-a-sid"}, ERROR_INVALID_PARAMETER},
        {{"S-1-22-1-4000000000"}, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(RunDesktopProgram(c.args), c.exitCode) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
