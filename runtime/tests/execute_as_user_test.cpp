// CZvrWin32ExecuteAsUser with real processes through /bin/sh and the built QamAgentDesktop.exe as
// the output proxy: exit codes, waiting and not waiting, the stop object and the callback (also
// while the proxy has not connected), jobs that take the launched process's children with it,
// collected output, commands that cannot start, launches refused before anything starts, and a
// process started under a real user's token.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "test_user.h"
#include "ZvrEvent.h"
#include "ZvrWin32ExecuteAsUser.h"
#include "hl/faults.h"
#include "hl/strings.h"
#include "machine_settings.h"
#include "program_run.h"
#include "test_root.h"
#include "win32/files.h"
#include "win32/psapi.h"
#include "win32/registry.h"
#include "zvr_test_support.h"
#include "own_process.h"

namespace {

using security_test::TestUser;

// Converts UTF-8 test text to the UTF-16 that the launcher and the platform layer take.
std::u16string W(const std::string& text) { return hl::Utf8ToUtf16(text); }

using hl_test::SetInstallDir;

// Folder of the built proxy, taken from QAM_AGENT_DESKTOP up to its last slash; the fixture makes
// it the install folder, so launches with an IO handler find the real proxy.
std::string ProxyFolder() {
    const std::string path = QAM_AGENT_DESKTOP;
    return path.substr(0, path.rfind('/'));
}

// A shell script below the test root and the command line that runs it.
std::u16string Script(const std::string& name, const std::string& body) {
    // The script path is quoted so a test root containing spaces still forms one argument.
    return W("/bin/sh \"" + hl_test::WriteRootFile(name, body) + "\"");
}

// Reads the stream's bytes as UTF-16 code units; the byte length is halved, so an odd trailing
// byte is left out.
std::u16string Text(CZvrMemoryStream& stream) {
    return std::u16string(reinterpret_cast<const char16_t*>(stream.GetData()),
                          static_cast<size_t>(stream.GetLength()) / 2);
}

// The process id a script wrote into a file, once it is there.
DWORD WaitForPidFile(const std::string& path) {
    // Polls up to 1000 times with 10 ms between tries, about ten seconds. Only text ending in a
    // newline is parsed, so a file the script is still writing is not read half-way; 0 means the
    // file never became complete.
    for (int i = 0; i < 1000; ++i) {
        const std::string text = hl_test::ReadFile(path);
        if (!text.empty() && text.back() == '\n') return static_cast<DWORD>(std::stoul(text));
        Sleep(10);
    }
    return 0;
}

// Everything ExecuteCommand hands back, plus the caught failure. result stays -1 and process stays
// INVALID_HANDLE_VALUE when the launch throws before setting them, and tests use this to see that
// nothing was handed back.
struct Launch {
    int result = -1;
    DWORD processId = 0;
    HANDLE process = INVALID_HANDLE_VALUE;
    ZvrExceptionPtr error;

    // Ending the process on destruction keeps a failed assertion from leaving a long-running
    // command behind.
    ~Launch() { End(); }
    // The caller's part after a launch: a process still running is ended.
    void End() {
        if (process == INVALID_HANDLE_VALUE) return;
        DWORD code = 0;
        // Only a process that is still running is terminated, with exit code -1001, and it is
        // waited for so it is gone before the handle closes; resetting the handle makes a second
        // End do nothing.
        if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) {
            TerminateProcess(process, static_cast<UINT>(-1001));
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
        process = INVALID_HANDLE_VALUE;
    }
    // False when there is no handle, and also when the exit code cannot be read.
    bool Running() const {
        DWORD code = 0;
        return process != INVALID_HANDLE_VALUE && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    }
};

// Runs one launch with a hidden window and stores any exception in launch.error instead of letting
// it leave the test; by default it waits for the exit, keeps the children and does not ask for
// elevation.
void Start(CZvrWin32ExecuteAsUser& launcher, const std::u16string& command, Launch& launch, BOOL wait = TRUE,
           BOOL killChildren = FALSE, BOOL elevated = FALSE) {
    launch.error = CatchZvr([&] {
        launch.result = launcher.ExecuteCommand(CZvrString(command), SW_HIDE, wait, &launch.processId, &launch.process,
                                                killChildren, elevated);
    });
}

// The failure a launch ended with: its message, code and trail up to ExecuteCommand (the trail
// given without that last frame).
void ExpectFailure(const Launch& launch, const std::string& message, DWORD error, const std::string& trail) {
    // ASSERT_TRUE returns only from this helper, so callers that go on to use launch.error must
    // check it again themselves.
    ASSERT_TRUE(launch.error);
    EXPECT_EQ(U8(launch.error->GetMessage()), message);
    EXPECT_EQ(launch.error->GetOSError(), error);
    EXPECT_EQ(U8(launch.error->GetLocation()), trail + "\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommand");
}

class ExecuteAsUserTest : public ::testing::Test {
protected:
    // Each test starts with the install folder set to the real proxy; tests that need a fake proxy
    // point it elsewhere afterwards.
    void SetUp() override { SetInstallDir(ProxyFolder()); }
};

TEST_F(ExecuteAsUserTest, TheExitCodeIsReturnedWithAndWithoutCollectedOutput) {
    struct Case {
        bool collect;
        const char16_t* command;
        int code;
    } cases[] = {
        {false, u"/bin/sh -c \"exit 0\"", 0},
        {false, u"/bin/sh -c \"exit 3\"", 3},
        {true, u"/bin/sh -c \"exit 0\"", 0},
        {true, u"/bin/sh -c \"exit 42\"", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.command) + (c.collect ? " collected" : ""));
        CZvrIoHandler handler;
        CZvrWin32ExecuteAsUser launcher(FALSE);
        // With an IO handler the command runs behind the proxy, and the exit code returned must
        // still be the command's own.
        if (c.collect) launcher.SetIOHandler(&handler);
        Launch launch;
        Start(launcher, c.command, launch);
        ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
        EXPECT_EQ(launch.result, c.code);
        EXPECT_NE(launch.process, INVALID_HANDLE_VALUE);
        EXPECT_NE(launch.processId, 0u);
        // With wait TRUE the process has ended by the time ExecuteCommand returns, yet its handle
        // and id are still handed back.
        EXPECT_FALSE(launch.Running());
    }
}

TEST_F(ExecuteAsUserTest, WithoutWaitingTheRunningProcessIsHandedBack) {
    CZvrWin32ExecuteAsUser launcher(FALSE);
    Launch launch;
    // With wait FALSE, ExecuteCommand returns 0 at once and the handle refers to the live process,
    // which Launch later ends and closes.
    Start(launcher, u"sleep 60", launch, FALSE);
    ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
    EXPECT_EQ(launch.result, 0);
    EXPECT_TRUE(launch.Running());
    // The id and the handle name the same process.
    EXPECT_EQ(GetProcessId(launch.process), launch.processId);
}

// The stop object and the callback end the wait at the end of a slice and leave the process to the
// caller: while the command runs, and while a proxy held stopped (SIGSTOP) before it connects,
// which neither connects nor ends.
TEST_F(ExecuteAsUserTest, TheStopObjectAndTheCallbackEndTheWaitAndLeaveTheProcessRunning) {
    const std::string folder = hl_test::RootPath("agent");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string pidFile = hl_test::RootPath("proxy.pid");
    // The fake proxy writes its pid and then stops itself, so it neither connects nor exits; it
    // only comes into play when an IO handler is set, which happens here only for stoppedProxy.
    const std::string proxy =
        hl_test::WriteRootFile("agent/QamAgentDesktop.exe", "#!/bin/sh\necho $$ > '" + pidFile + "'\nkill -STOP $$\n");
    ASSERT_EQ(chmod(proxy.c_str(), 0755), 0);
    SetInstallDir(folder);
    struct Case {
        bool stop;
        const char* type;
        const char* message;
        const char* line;
        DWORD error;
    } cases[] = {
        {true, "CZvrWin32ExecuteStoppedException", "Stopped waiting because an external stop wait object was set",
         "line 283", 0x8000FFFF},
        {false, "CZvrException", "Terminating because ProcessMessages returned FALSE", "line 279", 0},
    };
    for (bool stoppedProxy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.message) + (stoppedProxy ? ", proxy stopped before connecting" : ""));
            // Removes the previous iteration's pid so the guard can never kill a stale process id.
            unlink(pidFile.c_str());
            CZvrWin32Event stop(true);
            int calls = 0;
            CZvrIoHandler handler;
            CZvrWin32ExecuteAsUser launcher(FALSE);
            if (stoppedProxy) launcher.SetIOHandler(&handler);
            if (c.stop) {
                // The event is set before the launch, so the first slice of the wait already sees
                // it.
                stop.Set();
                launcher.m_stopWaitObject = &stop;
            } else {
                // Returning FALSE on the first call ends the wait, and the counter in the context
                // shows how many calls were made.
                launcher.m_processMessages = [](void* context) -> BOOL {
                    ++*static_cast<int*>(context);
                    return FALSE;
                };
                launcher.m_processMessagesContext = &calls;
            }
            // A wait that ignored both would hang on the stopped proxy: after five seconds it is
            // killed, which ends such a wait with a failure to connect instead.
            std::promise<void> done;
            std::thread guard([&, ended = done.get_future()] {
                // Returns as soon as the launch finished within the five seconds; only otherwise
                // is the proxy's pid read and that process killed.
                if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
                if (const DWORD stuck = WaitForPidFile(pidFile)) kill(static_cast<pid_t>(stuck), SIGKILL);
            });
            Launch launch;
            Start(launcher, u"sleep 60", launch);
            // Releases the guard before joining, so a launch that went well does not wait the full
            // five seconds.
            done.set_value();
            guard.join();
            ExpectFailure(launch, c.message, c.error,
                          std::string(c.line) + (stoppedProxy ? "\r\n\tre-throw at CZvrIoHandler::DoPostExecuteForProxy" : "") +
                              "\r\n\tre-throw at CZvrWin32ExecuteAsUser::ProcessAfterCreate");
            // ExpectFailure's assertion cannot stop this test, so the error is checked again
            // before GetType is called on it.
            ASSERT_TRUE(launch.error);
            EXPECT_EQ(U8(launch.error->GetType()), c.type);
            // The stop object ends the wait without the callback ever being called.
            EXPECT_EQ(calls, c.stop ? 0 : 1);
            // Ending the wait leaves the handed-back process running; Launch's destructor ends it.
            EXPECT_TRUE(launch.Running());
        }
    }
}

TEST_F(ExecuteAsUserTest, AJobEndsTheChildrenWithTheLaunchedProcess) {
    struct Case {
        bool collect;
        BOOL killChildren;
    } cases[] = {{false, TRUE}, {false, FALSE}, {true, TRUE}, {true, FALSE}};
    // n gives each case its own pid file and script, so a file from an earlier case is never read
    // as belonging to this one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.collect ? "collected" : "direct") + (c.killChildren ? ", kill children" : ""));
        const std::string pidFile = hl_test::RootPath("child" + std::to_string(n));
        // The script starts a background sleep, writes that child's pid with a newline for
        // WaitForPidFile, and waits for it, so the launched shell stays alive with one child.
        const std::u16string command =
            Script("children" + std::to_string(n++) + ".sh", "sleep 60 &\necho $! > \"" + pidFile + "\"\nwait\n");
        CZvrIoHandler handler;
        CZvrWin32ExecuteAsUser launcher(FALSE);
        if (c.collect) launcher.SetIOHandler(&handler);
        Launch launch;
        // Not waiting, so the test decides when the launched shell ends.
        Start(launcher, command, launch, FALSE, c.killChildren);
        ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
        const DWORD childId = WaitForPidFile(pidFile);
        ASSERT_NE(childId, 0u);
        // SYNCHRONIZE lets the test wait on the child, and PROCESS_TERMINATE lets it end the child
        // when no job does.
        HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, childId);
        ASSERT_NE(child, nullptr) << GetLastError();

        // Terminates only the launched shell; with killChildren the job must take the child along
        // within ten seconds.
        launch.End();
        if (c.killChildren) {
            EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
        } else {
            // Without a job the child must outlive the shell by at least 300 ms, and the test ends
            // it itself.
            EXPECT_EQ(WaitForSingleObject(child, 300), static_cast<DWORD>(WAIT_TIMEOUT));
            TerminateProcess(child, 1);
        }
        CloseHandle(child);
    }
}

TEST_F(ExecuteAsUserTest, AFailedJobStepIsLoggedAndTheProcessRunsWithoutJob) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    struct Case {
        const char* api;
        const char* text;
    } cases[] = {
        {"DuplicateHandle", "Failed to copy the job handle to process"},
        {"AssignProcessToJobObject", "to a job, the process will be running without a job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        CZvrWin32ExecuteAsUser launcher(FALSE);
        Launch launch;
        // The named API fails with ERROR_ACCESS_DENIED while the launch runs; faults are cleared
        // right after, so later calls reach the real API.
        hl::InjectFault(c.api, ERROR_ACCESS_DENIED);
        Start(launcher, u"/bin/sh -c \"exit 5\"", launch, TRUE, TRUE);
        hl::ClearFaults();
        ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
        // The failed job step does not fail the launch: the command still runs and its exit code 5
        // comes back.
        EXPECT_EQ(launch.result, 5);
        const std::string log = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
        const size_t at = log.find(c.text);
        ASSERT_NE(at, std::string::npos) << log;
        // Walks back from the hit to the start of its event record; the text up to the next '>'
        // holds that record's attributes.
        const size_t record = log.rfind("<event ", at);
        const std::string head = log.substr(record, log.find('>', record) - record);
        EXPECT_NE(head.find("severity='2'"), std::string::npos) << head;
        EXPECT_NE(head.find("source='zw32lib'"), std::string::npos) << head;
        // The logged line lies between the nearest "[CDATA[" before the hit, whose 7 characters
        // are skipped, and the next "]]>" after it.
        const std::string line =
            log.substr(log.rfind("[CDATA[", at) + 7, log.find("]]>", at) - log.rfind("[CDATA[", at) - 7);
        EXPECT_EQ(line.rfind("CZvrWin32ExecuteAsUser::ExecuteCommand(): ", 0), 0u) << line;
        // The line names the command as it was given and the launched process id in parentheses.
        EXPECT_NE(line.find("process '/bin/sh -c \"exit 5\"' (" + std::to_string(launch.processId) + ")"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("without a job, error: "), std::string::npos) << line;
    }
}

TEST_F(ExecuteAsUserTest, CollectedOutputIsWholeAndApart) {
    std::string numbers;
    // The numbers 1 to 200000, one per line, take 9×2 + 90×3 + 900×4 + 9000×5 + 90000×6 + 100001×7
    // = 1288895 bytes, more than the 1048576 of 1u << 20.
    for (int i = 1; i <= 200000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_GT(numbers.size(), 1u << 20);
    // Each case gives a script and the exact stdout and stderr expected. The byte that is no text
    // and the character cut by the exit both show up as the same three-byte sequence in the
    // expected output, so neither is dropped.
    struct Case {
        const char* name;
        std::string script;
        int code;
        std::string output, error;
    } cases[] = {
        {"non-ASCII text",
         "printf 'gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\\n'\nprintf 'Fehler \xC3\xA4\\n' >&2\n", 0,
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\n", "Fehler \xC3\xA4\n"},
        {"a burst of more than a megabyte", "seq 1 200000\necho done >&2\n", 0, numbers, "done\n"},
        {"output just before the exit", "printf last\nprintf words >&2\nexit 7\n", 7, "last", "words"},
        {"nothing printed", "exit 0\n", 0, "", ""},
        {"a byte that is no text, then a pause", "printf 'a\\377b'\nsleep 0.3\nprintf c\n", 0,
         "a\xEF\xBF\xBD"
         "bc",
         ""},
        {"a character cut by the exit", "printf 'x\\303'\n", 0, "x\xEF\xBF\xBD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZvrIoHandler handler;
        CZvrWin32ExecuteAsUser launcher(FALSE);
        launcher.SetIOHandler(&handler);
        Launch launch;
        Start(launcher, Script("output.sh", c.script), launch);
        ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
        EXPECT_EQ(launch.result, c.code);
        const std::string output = U8(Text(handler.GetOutputText()));
        // Sizes are compared first, and the full comparison prints only 200 characters, so a
        // mismatch in a megabyte of output does not flood the log.
        EXPECT_EQ(output.size(), c.output.size());
        EXPECT_TRUE(output == c.output) << output.substr(0, 200);
        // Stderr is collected apart from stdout and never mixed into it.
        EXPECT_EQ(U8(Text(handler.GetErrorText())), c.error);
    }
}

TEST_F(ExecuteAsUserTest, AProxyThatEndsBeforeConnectingEndsTheWait) {
    const std::string folder = hl_test::RootPath("agent");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string proxy = folder + "/QamAgentDesktop.exe";
    // This fake proxy exits at once without connecting to the output pipe.
    hl_test::WriteRootFile("agent/QamAgentDesktop.exe", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(proxy.c_str(), 0755), 0);
    SetInstallDir(folder);

    CZvrIoHandler handler;
    CZvrWin32ExecuteAsUser launcher(FALSE);
    launcher.SetIOHandler(&handler);
    Launch launch;
    Start(launcher, u"/bin/sh -c \"exit 0\"", launch);
    // The wait for the proxy's connection ends with ERROR_PIPE_NOT_CONNECTED instead of hanging,
    // and the process handle is still handed back.
    ExpectFailure(launch, "Unable to connect to named output pipe", ERROR_PIPE_NOT_CONNECTED,
                  "line 227\r\n\tre-throw at CZvrIoHandler::DoPostExecuteForProxy"
                  "\r\n\tre-throw at CZvrWin32ExecuteAsUser::ProcessAfterCreate");
    EXPECT_NE(launch.process, INVALID_HANDLE_VALUE);
}

// A command that the platform cannot start fails the launch the same way whether it is started
// directly or by the proxy: never as an exit code of the proxy.
TEST_F(ExecuteAsUserTest, ACommandThatCannotStartFailsTheSameWithAndWithoutTheProxy) {
    // One file is executable but has no interpreter line, the other has one but no execute bit:
    // the first gives ERROR_BAD_EXE_FORMAT, the second ERROR_ACCESS_DENIED.
    const std::string noInterpreterLine = hl_test::WriteRootFile("no-interpreter-line", "echo never\n");
    ASSERT_EQ(chmod(noInterpreterLine.c_str(), 0755), 0);
    const std::string notExecutable = hl_test::WriteRootFile("not-executable", "#!/bin/sh\necho never\n");
    ASSERT_EQ(chmod(notExecutable.c_str(), 0644), 0);
    struct Case {
        std::string command;
        DWORD error;
    } cases[] = {
        {noInterpreterLine, ERROR_BAD_EXE_FORMAT},
        {notExecutable, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        for (bool collect : {false, true}) {
            SCOPED_TRACE(c.command + (collect ? " collected" : ""));
            CZvrIoHandler handler;
            CZvrWin32ExecuteAsUser launcher(FALSE);
            if (collect) launcher.SetIOHandler(&handler);
            Launch launch;
            // Whether started directly or behind the proxy, the failure is raised from
            // ExecuteCommandNoUser with the same code.
            Start(launcher, W(c.command + " an-argument"), launch);
            ExpectFailure(launch, "Unable to create new process", c.error,
                          "line 527\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommandNoUser");
            // Nothing reaches the collected error stream, so the failure does not show up as the
            // proxy's output.
            EXPECT_EQ(U8(Text(handler.GetErrorText())), "");
        }
    }
}

TEST_F(ExecuteAsUserTest, LaunchesThatCannotWorkAreRefusedBeforeAnythingStarts) {
    const std::string marker = hl_test::RootPath("started");
    // 8100 extra characters make the proxy command line too long; if this command ran anyway, it
    // would create the marker.
    const std::u16string tooLong = W("/bin/sh -c \"touch '" + marker + "'\" " + std::string(8100, 'x'));
    struct Case {
        bool collect;
        std::u16string command;
        const char* message;
        const char* location;
        DWORD error;
    } cases[] = {
        {false, u"/no/such/program -x", "Unable to create new process",
         "line 527\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommandNoUser", ERROR_FILE_NOT_FOUND},
        {true, u"/no/such/program -x", "Unable to create new process",
         "line 527\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommandNoUser", ERROR_FILE_NOT_FOUND},
        {true, u"no_such_program_on_the_path -x", "Unable to create new process",
         "line 527\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommandNoUser", ERROR_FILE_NOT_FOUND},
        {true, tooLong, "Unable to build the proxy command line, the command is too long", "line 0",
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CZvrIoHandler handler;
        CZvrWin32ExecuteAsUser launcher(FALSE);
        if (c.collect) launcher.SetIOHandler(&handler);
        Launch launch;
        Start(launcher, c.command, launch);
        ExpectFailure(launch, c.message, c.error, c.location);
        // A refused launch hands back no process handle.
        EXPECT_EQ(launch.process, INVALID_HANDLE_VALUE);
    }
    // After all cases the marker is absent: reading it gives nothing and stat fails.
    EXPECT_EQ(hl_test::ReadFile(marker), "");
    struct stat st {};
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

TEST_F(ExecuteAsUserTest, WithoutTheInstallFolderTheLauncherCannotBeMade) {
    // Removing the key that holds the install folder makes the constructor fail, raised through
    // GetInstallDir.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent"), ERROR_SUCCESS);
    auto e = CatchZvr([] { CZvrWin32ExecuteAsUser launcher(FALSE); });
    ASSERT_TRUE(e);
    EXPECT_NE(U8(e->GetLocation()).find("re-throw at CZvrWin32ExecuteAsUser::GetInstallDir"), std::string::npos)
        << U8(e->GetLocation());
}

class ExecuteAsUserWithTokenTest : public ExecuteAsUserTest {
protected:
    void SetUp() override {
        // Creating users and acting with their tokens requires root; without it every test of this
        // fixture is skipped.
        if (!hl_test::IsRoot()) GTEST_SKIP() << "users and their tokens need root";
        ExecuteAsUserTest::SetUp();
        // The test root is opened to every user, so processes running as the test user can write
        // into it.
        ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0777), 0);
        // The user is created with the password given here, which the test later passes to
        // ImpersonateUser.
        user_ = TestUser::Create("Launch-As-User-7");
        ASSERT_TRUE(user_);
    }
    std::unique_ptr<TestUser> user_;
};

TEST_F(ExecuteAsUserWithTokenTest, TheProcessRunsAsTheHeldUser) {
    const std::string uid = std::to_string(user_->uid()) + "\n";
    const std::string file = hl_test::RootPath("uid");
    CZvrWin32ExecuteAsUser launcher(FALSE);
    // Logs on as the local test user, with the local-machine prefix, so that later launches run
    // under that user's token.
    ASSERT_FALSE(CatchZvr([&] {
        launcher.ImpersonateUser(CZvrString(u".\\" + user_->wname()), CZvrString(u"Launch-As-User-7"), FALSE);
    }));
    struct Case {
        bool collect;
        BOOL elevated;
    } cases[] = {{false, FALSE}, {true, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.collect ? "collected" : "direct") + (c.elevated ? ", elevated asked" : ""));
        CZvrIoHandler handler;
        // Set on every iteration: the previous iteration's handler no longer exists, and the
        // direct case must launch without one.
        launcher.SetIOHandler(c.collect ? &handler : nullptr);
        Launch launch;
        // id -u is printed to stdout, where only the collected case can read it, and written to a
        // file that both cases read; exit 4 checks that the code comes through.
        Start(launcher, W("/bin/sh -c \"id -u; id -u > '" + file + "'; exit 4\""), launch, TRUE, FALSE, c.elevated);
        ASSERT_FALSE(launch.error) << U8(launch.error->GetDescription());
        EXPECT_EQ(launch.result, 4);
        EXPECT_EQ(U8(Text(handler.GetOutputText())), c.collect ? uid : "");
        // The file's content and its owner both show that the process ran with the user's uid.
        EXPECT_EQ(hl_test::ReadFile(file), uid);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user_->uid());
        EXPECT_EQ(unlink(file.c_str()), 0);

        // The thread impersonates the user again once the process is made.
        const std::string after = hl_test::RootPath("after");
        HANDLE made =
            CreateFileW(W(after).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(made);
        ASSERT_EQ(stat(after.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user_->uid());
        EXPECT_EQ(unlink(after.c_str()), 0);
    }

    // A program that is not there fails behind the proxy as the creation under the token would.
    CZvrIoHandler handler;
    launcher.SetIOHandler(&handler);
    Launch missing;
    Start(launcher, u"/no/such/program -x", missing);
    // The failure comes from ExecuteCommandAsUser with ERROR_FILE_NOT_FOUND, and no process handle
    // is handed back.
    ExpectFailure(missing, "Unable to create new process as user", ERROR_FILE_NOT_FOUND,
                  "line 398\r\n\tre-throw at CZvrWin32ExecuteAsUser::ExecuteCommandAsUser");
    EXPECT_EQ(missing.process, INVALID_HANDLE_VALUE);
}

}  // namespace
