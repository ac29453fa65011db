/*
 * Reruns the current test case alone in a fresh copy of the test program, marked by an environment
 * variable that carries the case's name. In that copy, and in any process already running just
 * this case once, RanInOwnProcess returns false so the body runs there. In the parent it returns
 * true once the copy has ended, failing the case if the copy failed.
 */
#include "own_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace hl_test {

namespace {
constexpr char kChildVariable[] = "HL_TEST_OWN_PROCESS";
}

bool RanInOwnProcess() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* child = std::getenv(kChildVariable);
    // The copy recognises its own name here and runs the body.
    if (child && name == child) return false;
    // A process that runs this case alone, once, is the case's own already.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1) return false;

    std::string filter = "--gtest_filter=" + name;
    std::string self = "/proc/self/exe";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(std::string(kChildVariable) + "=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + name);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Flushing first keeps the parent's buffered output ahead of the copy's.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data())) {
        ADD_FAILURE() << "the case's own process could not be started: error " << rc;
        return true;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << name << " failed in its own process (wait status " << status << "): see its output above";
    return true;
}

}  // namespace hl_test
