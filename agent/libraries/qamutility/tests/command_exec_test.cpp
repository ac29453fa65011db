// The compact process starter: the command-line limit, a real start in a chosen folder that outlives
// the object, a failed start's code, and a failed job assignment that still counts as a start.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agentlog_fixture.h"
#include "hl/faults.h"
#include "process_watch.h"
#include "qamutility/command_exec.h"
#include "test_root.h"

namespace {

namespace fs = std::filesystem;

// Each case probes the length boundary: 32768 characters or more are refused with invalid
// parameter and leave no process handle, while 32767 passes that check and fails only because no
// program of that name exists, so the error code shows which stage refused the line.
TEST(CommandExec, ALineOf32768CharactersIsRefusedBeforeAnyCreation) {
    struct Case {
        size_t length;
        DWORD error;
    } cases[] = {
        {32768, ERROR_INVALID_PARAMETER},
        {40000, ERROR_INVALID_PARAMETER},
        {32767, ERROR_FILE_NOT_FOUND},  // passed on: the program "xx...x" is not found
    };
    for (const Case& c : cases) {
        CommandExec exec;
        const std::u16string line(c.length, u'x');
        // Clearing the last error first ensures that the code read below was set by Start and not
        // left over from an earlier call.
        SetLastError(0);
        EXPECT_FALSE(exec.Start(nullptr, line.c_str(), FALSE, 0, nullptr)) << c.length;
        EXPECT_EQ(c.error, GetLastError()) << c.length;
        EXPECT_EQ(nullptr, exec.m_process.GetHandle());
    }
    // A null command line is refused with the same invalid parameter code as an overlong one.
    CommandExec exec;
    EXPECT_FALSE(exec.Start(nullptr, nullptr, FALSE, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CommandExec, TheProcessRunsInItsFolderAndOutlivesTheObject) {
    const std::string folder = hl_test::RootPath("work dir");
    fs::create_directories(folder);
    const std::string pidFile = hl_test::RootPath("pid");
    DWORD pid = 0;
    {
        CommandExec exec;
        exec.m_workingDirectory = hl::Utf8ToUtf16(folder);
        // The shell writes its working folder to "here" and its own process id to the pid file,
        // then execs sleep so the same pid keeps running after the object is gone.
        const std::u16string line = u"/bin/sh -c \"pwd > here; echo $$ > '" + hl::Utf8ToUtf16(pidFile) + u"'; exec sleep 30\"";
        ASSERT_TRUE(exec.Start(nullptr, line.c_str(), TRUE, 0, nullptr)) << GetLastError();
        EXPECT_NE(nullptr, exec.m_process.GetHandle());
        EXPECT_FALSE(exec.m_process.Wait(200));  // still running
        pid = exec.m_processInfo.dwProcessId;
        // Polls up to 100 times at 50 ms, about five seconds, so the pid is on disk before the
        // object goes out of scope.
        for (int i = 0; i < 100 && hl_test::ReadFile(pidFile).empty(); ++i) Sleep(50);
    }
    EXPECT_EQ(folder + "\n", hl_test::ReadFile(folder + "/here"));
    EXPECT_TRUE(hl_test::Running(static_cast<pid_t>(pid))) << "the process lives on after the object";
    hl_test::Kill(static_cast<pid_t>(pid));

    CommandExec waited;
    // A suspended process can finish only once its thread is resumed, so a successful wait shows
    // that Start filled in a usable thread handle.
    ASSERT_TRUE(waited.Start(nullptr, u"/bin/true", FALSE, CREATE_SUSPENDED, nullptr));
    ResumeThread(waited.m_processInfo.hThread);
    EXPECT_TRUE(waited.m_process.Wait(10000));
}

TEST(CommandExec, AFailedJobAssignmentIsTracedAndTheProcessStillCounts) {
    agentlog_test::SetLogDword(u"Severity", 0xFF);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(nullptr, job);
    // The injected fault makes the job assignment fail; Start must still return true and leave a
    // trace record naming the program.
    hl::InjectFault("AssignProcessToJobObject", ERROR_ACCESS_DENIED);
    CommandExec exec;
    EXPECT_TRUE(exec.Start(nullptr, u"/bin/true", FALSE, 0, job));
    hl::ClearFaults();
    EXPECT_TRUE(exec.m_process.Wait(10000));
    const std::string log = hl_test::ReadFile(agentlog_test::DefaultLogFile());
    EXPECT_NE(std::string::npos, log.find("Failed to assign process '/bin/true' to a job")) << log;
    CloseHandle(job);
}

}  // namespace
