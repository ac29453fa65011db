// CreateProcessW and CreateProcessAsUserW: programs, exit codes, failures, the child's command
// line and standard handles, credentials, suspension, termination and reaping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "hl/file_handle.h"
#include "process_test_support.h"
#include "test_user.h"
#include "win32/security.h"

using namespace process_test;

namespace {

// Reads the kernel's list of children of the calling thread. A child stays on this list until it
// is reaped, even after it has ended, so an empty result means no child of this thread is left,
// whether living or a zombie.
std::string ThreadChildren() {
    return hl_test::ReadFile("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
}

// Each line runs to its end, and Finish's result is compared with the expected code. A shell
// killed by a signal is reported as 128 plus the signal number, so SIGTERM (15) gives 143.
TEST(CreateProcessW, ExitCodesOfTheProgram) {
    struct {
        const char16_t* line;
        DWORD code;
    } cases[] = {
        {u"/bin/sh -c \"exit 0\"", 0},
        {u"sh -c \"exit 3\"", 3},  // found on PATH
        {u"/bin/sh -c \"exit 255\"", 255},
        {u"/bin/sh -c \"kill -TERM $$\"", 128 + 15},  // ended by a signal
    };
    for (const auto& c : cases) {
        Started s = Start(c.line);
        ASSERT_TRUE(s.ok) << hl::Utf16ToUtf8(c.line) << " error " << s.error;
        EXPECT_NE(s.pi.dwProcessId, 0u);
        EXPECT_EQ(Finish(s), c.code) << hl::Utf16ToUtf8(c.line);
    }
}

// Each case is tried both plainly and with CREATE_SUSPENDED. After every attempt the thread must
// have no child left, so a start that fails at any stage leaves no process to reap.
TEST(CreateProcessW, ProgramsThatCannotStartFailWithTheirCodeAndLeaveNoZombie) {
    // The stream creates the file without an execute bit, so starting it has to fail with
    // ERROR_ACCESS_DENIED.
    const std::string notExecutable = hl_test::RootPath("data.txt");
    std::ofstream(notExecutable) << "just text\n";
    const std::string noFormat = hl_test::RootPath("garbage");
    std::ofstream(noFormat) << "\x01\x02\x03\x04 no program here\n";
    // With the execute bit set, the failure has to come from the content, which no loader accepts,
    // giving ERROR_BAD_EXE_FORMAT; without this line the case would fail like data.txt instead.
    ASSERT_EQ(chmod(noFormat.c_str(), 0755), 0);
    struct {
        std::u16string line;
        const char16_t* directory;
        DWORD error;
    } cases[] = {
        {u"/nonexistent/program arg", nullptr, ERROR_FILE_NOT_FOUND},
        {u"hl-no-such-program-anywhere", nullptr, ERROR_FILE_NOT_FOUND},
        {u"", nullptr, ERROR_FILE_NOT_FOUND},
        {hl::Utf8ToUtf16(notExecutable), nullptr, ERROR_ACCESS_DENIED},
        {hl::Utf8ToUtf16(noFormat), nullptr, ERROR_BAD_EXE_FORMAT},
        {u"/bin/true", u"/nonexistent/folder", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        for (DWORD flags : {0u, static_cast<DWORD>(CREATE_SUSPENDED)}) {
            Started s = Start(c.line, flags, nullptr, c.directory);
            EXPECT_FALSE(s.ok) << hl::Utf16ToUtf8(c.line);
            EXPECT_EQ(s.error, c.error) << hl::Utf16ToUtf8(c.line) << " flags " << flags;
            EXPECT_EQ(ThreadChildren(), "") << hl::Utf16ToUtf8(c.line);
        }
    }
}

TEST(CreateProcessW, ChildSeesItsExactCommandLineAndWritesToTheGivenHandles) {
    const std::string out = hl_test::RootPath("out.txt");
    HANDLE file = OutputFile(out);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Splitting and joining would not give this line back: extra blanks, needless quotes.
    const std::u16string line = u"\"" + hl::Utf8ToUtf16(ChildProgram()) + u"\"  line   \"plain\" a\\\\b \"x \"\"y\"";
    // In "line" mode the child prints its command line and then "set" or "unset" for the variable
    // that carried it. The expected "unset" shows the layer removed that variable before the
    // program ran.
    Started s = Start(line, CREATE_NEW_CONSOLE, file);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(Finish(s), 0u);
    CloseHandle(file);
    EXPECT_EQ(hl_test::ReadFile(out), hl::Utf16ToUtf8(line) + "\nunset\n");

    // A program that a shell replaced through exec has arguments of its own: its line is joined
    // from them.
    HANDLE again = OutputFile(out);
    // Here the layer did not start the program directly, so there is no carried line. The words of
    // its argv are joined by quoting: "two words" gains quotes, and the plain words stay bare.
    const std::u16string viaShell = u"/bin/sh -c \"exec '" + hl::Utf8ToUtf16(ChildProgram()) + u"' line 'two words'\"";
    s = Start(viaShell, 0, again);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(Finish(s), 0u);
    CloseHandle(again);
    EXPECT_EQ(hl_test::ReadFile(out), ChildProgram() + " line \"two words\"\nunset\n");
}

TEST(CreateProcessW, ProgramGetsTheArgumentsAWindowsProgramsMainWouldSee) {
    // Inside quotes a doubled quote is one quote and the string goes on, as a C runtime splits it;
    // CommandLineToArgvW would end the string there and give "a\"b" and "c d".
    const std::string out = hl_test::RootPath("args.txt");
    HANDLE file = OutputFile(out);
    // printf reuses "[%s]" for each argument. Under CRuntime rules the arguments are `a"b c` and
    // `d`, giving "[a"b c][d]". Under Shell rules they would be `a"b` and `c d`, giving "[a"b][c
    // d]".
    Started s = Start(u"/usr/bin/printf \"[%s]\" \"a\"\"b c\" d", 0, file);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(Finish(s), 0u);
    CloseHandle(file);
    EXPECT_EQ(hl_test::ReadFile(out), "[a\"b c][d]");
}

TEST(CreateProcessW, EnvironmentAndFolderAreTheGivenOnes) {
    const std::string out = hl_test::RootPath("env.txt");
    HANDLE file = OutputFile(out);
    std::u16string block = u"HL_A=first";
    block += u'\0';
    block += u"HL_B=zwei \u00fc";
    block += u'\0';
    // A second NUL after the last entry ends the block. The entries are UTF-16 because
    // CREATE_UNICODE_ENVIRONMENT is passed.
    block += u'\0';
    // The block names no machine-state root; the child still lives below the creator's.
    Started s = Start(u"/bin/sh -c \"echo $HL_A/$HL_B/${HOME-unset}; pwd; echo $HEARTHLINE_ROOT\"",
                      CREATE_UNICODE_ENVIRONMENT, file, u"/tmp", nullptr, block.data());
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(Finish(s), 0u);
    CloseHandle(file);
    // "unset" shows that the child got no HOME, because only the block's variables were passed.
    // The ü arrives as UTF-8, and pwd shows the given folder.
    EXPECT_EQ(hl_test::ReadFile(out), "first/zwei \xc3\xbc/unset\n/tmp\n" + hl_test::CurrentRoot() + "\n");
}

TEST(CreateProcessW, SuspendedChildWaitsForResumeThread) {
    const std::string out = hl_test::RootPath("ran.txt");
    HANDLE file = OutputFile(out);
    Started s = Start(u"/bin/sh -c \"echo ran\"", CREATE_SUSPENDED, file);
    ASSERT_TRUE(s.ok) << s.error;
    // Still this test's program: the child has not reached its exec.
    char exe[4096] = {}, self[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(s.pi.dwProcessId) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_STREQ(exe, self);
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(hl_test::ReadFile(out), "");

    // ResumeThread returns the suspend count held before the call. It gives 1 the first time, and
    // 0 afterwards because the child is already running.
    EXPECT_EQ(ResumeThread(s.pi.hThread), 1u);
    EXPECT_EQ(ResumeThread(s.pi.hThread), 0u);
    EXPECT_EQ(Finish(s), 0u);
    CloseHandle(file);
    EXPECT_EQ(hl_test::ReadFile(out), "ran\n");
    SetLastError(0);
    // Once Finish has run, the thread handle is rejected with ERROR_INVALID_HANDLE and the count
    // becomes -1.
    EXPECT_EQ(ResumeThread(s.pi.hThread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CreateProcessW, TerminateProcessSetsTheExitCode) {
    Started s = Start(u"sleep 300");
    ASSERT_TRUE(s.ok) << s.error;
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // WaitForInputIdle returns 0 at once for the running child.
    EXPECT_EQ(WaitForInputIdle(s.pi.hProcess, 1000), 0u);
    // The code is the full 32-bit value passed here. It comes back unchanged, not cut to the 8
    // bits of a Unix exit status.
    ASSERT_TRUE(TerminateProcess(s.pi.hProcess, static_cast<UINT>(-1001)));
    ASSERT_EQ(WaitForSingleObject(s.pi.hProcess, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(-1001));
    SetLastError(0);
    // A second TerminateProcess on a process that has already ended fails with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(TerminateProcess(s.pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Finish(s), static_cast<DWORD>(-1001));
}

TEST(CreateProcessW, AHandleFromOpenProcessToAChildKnowsItsExitCode) {
    // Each child is seen through a handle from OpenProcess: its end comes from its own exit, a
    // TerminateProcess through that handle, or an exit after its creator closed both its handles.
    enum class End { Exit, Terminate, ExitAfterCreatorClosed };
    const struct {
        End end;
        DWORD code;
    } cases[] = {{End::Exit, 7}, {End::Terminate, 1234}, {End::ExitAfterCreatorClosed, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // CREATE_SUSPENDED keeps the child from ending before OpenProcess runs, so the first
        // GetExitCodeProcess is sure to see STILL_ACTIVE.
        Started s = Start(c.end == End::Terminate ? u"sleep 300" : u"/bin/sh -c \"exit " + hl::Utf8ToUtf16(std::to_string(c.code)) + u"\"",
                          CREATE_SUSPENDED);
        ASSERT_TRUE(s.ok) << s.error;
        HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                    s.pi.dwProcessId);
        ASSERT_NE(opened, nullptr) << GetLastError();
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(opened, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(GetProcessId(opened), s.pi.dwProcessId);
        ASSERT_EQ(ResumeThread(s.pi.hThread), 1u);
        if (c.end == End::Terminate) {
            ASSERT_TRUE(TerminateProcess(opened, c.code));
        }
        if (c.end == End::ExitAfterCreatorClosed) {
            CloseHandle(s.pi.hThread);
            CloseHandle(s.pi.hProcess);
        }
        ASSERT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(GetExitCodeProcess(opened, &code)) << GetLastError();
        EXPECT_EQ(code, c.code);
        CloseHandle(opened);
        // In the ExitAfterCreatorClosed case the creator's handles are already closed, so Finish
        // is left out.
        if (c.end != End::ExitAfterCreatorClosed) {
            EXPECT_EQ(Finish(s), c.code);
        }
    }
    // Another process, not a child of this one, still tells only that it runs.
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(getppid()));
    ASSERT_NE(parent, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(parent, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    CloseHandle(parent);
}

// Polls every 10 ms, up to 6000 times, which is 60 seconds. The /proc entry of a process stays
// while it is a zombie and disappears only once it has been reaped.
bool ReapedWithinAMinute(DWORD pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 6000; ++i) {
        if (access(stat.c_str(), F_OK) != 0) return true;
        usleep(10000);
    }
    return false;
}

TEST(CreateProcessW, ChildIsReapedWhenItsHandlesWereClosedFirst) {
    int gate[2];
    // sh's standard input is the read end of this pipe. sh blocks in `read` until the write end is
    // closed, so the child is certainly alive when all of its handles are closed.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    HANDLE input = hl::FileHandleFromDescriptor(gate[0], GENERIC_READ);
    Started s = Start(u"/bin/sh -c \"read x\"", 0, nullptr, nullptr, input);
    ASSERT_TRUE(s.ok) << s.error;
    const PROCESS_INFORMATION pi = s.pi;
    CloseHandle(input);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The process still exists after every handle to it has been closed.
    EXPECT_FALSE(hl_test::ReadFile("/proc/" + std::to_string(pi.dwProcessId) + "/stat").empty());
    close(gate[1]);  // sh reads the end of its input and exits
    EXPECT_TRUE(ReapedWithinAMinute(pi.dwProcessId)) << "the ended child was not reaped";

    // A process made by fork() reaps the children it creates itself.
    pid_t forked = fork();
    ASSERT_GE(forked, 0);
    // The forked copy reports through its exit status: 0 if its own child was reaped, 1 if not,
    // and 2 if the start failed.
    if (forked == 0) {
        Started inner = Start(u"/bin/sh -c \"exit 5\"");
        if (!inner.ok) _exit(2);
        CloseHandle(inner.pi.hThread);
        CloseHandle(inner.pi.hProcess);
        _exit(ReapedWithinAMinute(inner.pi.dwProcessId) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(forked, &status, 0), forked);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CreateProcessAsUserW, ChildRunsWithTheTokensUserAndImpersonationDoesNotLeak) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "a process as another user needs root";
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create("Proc-Pass-42");
    ASSERT_TRUE(user);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", u"Proc-Pass-42", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));
    const std::string out = hl_test::RootPath("ids.txt");
    // The file is opened by the test itself: while it impersonates, the user could not create it.
    HANDLE file = OutputFile(out);
    // Empties the shared file, runs `id` as the token's user or as the process, and returns "<exit
    // code>:<output>".
    auto run = [&](bool asUser) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        Started s = Start(u"/bin/sh -c \"id -u; id -g; id -ru\"", 0, file, u"/", nullptr, nullptr,
                          asUser ? token : nullptr);
        // 0xBAD stands in for the code when the start itself failed, so the comparison shows the
        // failure.
        DWORD code = s.ok ? Finish(s) : 0xBAD;
        // Read through the open handle: while impersonating, the test could not open the file again.
        char text[256] = {};
        ssize_t n = pread(hl::FileDescriptorOf(file), text, sizeof text - 1, 0);
        return std::to_string(code) + ":" + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    };
    const std::string asUser = "0:" + std::to_string(user->uid()) + "\n" + std::to_string(user->gid()) + "\n" +
                               std::to_string(user->uid()) + "\n";
    EXPECT_EQ(run(true), asUser);
    // Without a token the child has the process's own ids, and here that is root.
    EXPECT_EQ(run(false), "0:0\n0\n0\n");
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // Impersonation does not change the user of a child started without a token; such a child
    // still runs as the process. With the token, the child runs as the token's user.
    const std::string whileImpersonatingAsProcess = run(false);
    const std::string whileImpersonatingAsUser = run(true);
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(whileImpersonatingAsProcess, "0:0\n0\n0\n");
    EXPECT_EQ(whileImpersonatingAsUser, asUser);
    // A value that names no open handle is refused as a token with ERROR_INVALID_HANDLE.
    Started bad = Start(u"/bin/true", 0, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<HANDLE>(0x7777));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(file);
    CloseHandle(token);
}

TEST(SearchPathW, FindsProgramsAsProcessCreationDoes) {
    WCHAR buffer[512];
    LPWSTR part = nullptr;
    DWORD n = SearchPathW(nullptr, u"sh", nullptr, 512, buffer, &part);
    ASSERT_GT(n, 0u);
    const std::string found = hl::Utf16ToUtf8(buffer);
    EXPECT_EQ(found.substr(found.rfind('/') + 1), "sh");
    EXPECT_EQ(std::u16string(part), u"sh");
    // When the buffer is too small, the result is the length needed including the terminating NUL.
    // That is one more than the length returned on success.
    EXPECT_EQ(SearchPathW(nullptr, u"sh", nullptr, 2, buffer, nullptr), n + 1);  // too small: size needed
    // "true" has no dot in its last part, so ".exe" is appended. No true.exe exists in either
    // folder.
    EXPECT_EQ(SearchPathW(u"/bin:/usr/bin", u"true", u".exe", 512, buffer, nullptr), 0u);  // looks for true.exe
    // The missing folder is skipped, and the first folder that holds the file wins.
    EXPECT_GT(SearchPathW(u"/nonexistent:/bin", u"true", nullptr, 512, buffer, nullptr), 0u);
    EXPECT_EQ(std::u16string(buffer), u"/bin/true");
    SetLastError(0);
    EXPECT_EQ(SearchPathW(nullptr, u"hl-no-such-program-anywhere", nullptr, 512, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
