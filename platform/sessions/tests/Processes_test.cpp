// Processes by id: OpenProcess, the process list and the modules of a process, read from /proc.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "hl/strings.h"
#include "test_root.h"
#include "utmp_login.h"
#include "win32/psapi.h"
#include "win32/security.h"
#include "win32/wtsapi32.h"

namespace {

// A child that sleeps until killed, optionally as another user.
class SleepingChild {
public:
    // Returns once the child runs as `uid`.
    explicit SleepingChild(uid_t uid = static_cast<uid_t>(-1)) {
        // The child writes its byte only after setresuid succeeds, so the parent's read below
        // returns only once the child runs as `uid`; a failed setresuid exits without writing and
        // the read gets end-of-file, failing the expectation.
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            if (uid != static_cast<uid_t>(-1) && setresuid(uid, uid, uid) != 0) _exit(1);
            (void)!write(ready[1], "r", 1);
            // Only the SIGKILL sent by Kill ends the child.
            for (;;) pause();
        }
        // The parent drops its copy of the write end, or a child that exits without writing would
        // leave the read waiting forever.
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    }
    ~SleepingChild() { Kill(); }
    void Kill() {
        // pid_ is -1 after a first Kill or a failed fork, so the destructor after an explicit Kill
        // does nothing.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaping the child lets the open handle in the signalling test see the end, and leaves no
        // zombie behind.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    DWORD Id() const { return static_cast<DWORD>(pid_); }

private:
    pid_t pid_;
};

std::u16string SelfExecutable() {
    return hl::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(ProcessesTest, TheListHoldsRunningProcessesAndACutListFillsTheBuffer) {
    // A second thread of this process is no process of its own.
    std::promise<DWORD> threadId;
    std::promise<void> done;
    // The thread reports its id and then waits, so the id stays in use until the list has been
    // checked.
    std::thread thread([&] {
        threadId.set_value(GetCurrentThreadId());
        done.get_future().wait();
    });
    const DWORD tid = threadId.get_future().get();
    // The buffer is large enough that the list is not cut, so `needed` gives the bytes actually
    // written.
    std::vector<DWORD> ids(65536);
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed));
    // needed counts bytes: 1200 bytes of ids resize the vector to 300 entries.
    ids.resize(needed / sizeof(DWORD));
    EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), tid), ids.end());
    // The thread is released only after both checks, so its id could not be reused in between.
    done.set_value();
    thread.join();

    DWORD two[2];
    // With room for two ids, needed is the buffer's 8 bytes, not what the whole list takes; a full
    // buffer is the only sign the list was cut.
    ASSERT_TRUE(EnumProcesses(two, sizeof two, &needed));
    EXPECT_EQ(needed, sizeof two);
}

TEST(ProcessesTest, AProcessNamesItsExecutableAsItsFirstModule) {
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());

    HMODULE modules[64];
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcessModules(self, modules, sizeof modules, &needed));
    ASSERT_GE(needed, 2 * sizeof(HMODULE));  // the test program and at least the layer's library

    WCHAR path[MAX_PATH];
    // The first module handle stands for the executable itself, as does a null module below.
    DWORD length = GetModuleFileNameExW(self, modules[0], path, MAX_PATH);
    EXPECT_EQ(std::u16string(path, length), SelfExecutable());
    length = GetModuleFileNameExW(self, nullptr, path, MAX_PATH);
    EXPECT_EQ(std::u16string(path, length), SelfExecutable());

    // A short buffer gets the start of the path, terminated.
    WCHAR shortPath[5];
    // With room for 5 characters the call writes 4 and the terminator and returns 4, the count
    // without the terminator.
    EXPECT_EQ(GetModuleFileNameExW(self, nullptr, shortPath, 5), 4u);
    EXPECT_EQ(std::u16string(shortPath), SelfExecutable().substr(0, 4));

    // The first modules alone, with the size the whole list takes.
    HMODULE first = nullptr;
    DWORD all = needed;
    // A one-entry buffer receives only the first handle, while needed still reports the size of
    // the whole list.
    ASSERT_TRUE(EnumProcessModules(self, &first, sizeof first, &needed));
    EXPECT_EQ(first, modules[0]);
    EXPECT_EQ(needed, all);

    // The test expects this value to name no module of the process.
    EXPECT_EQ(GetModuleFileNameExW(self, reinterpret_cast<HMODULE>(0x10), path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(self);
}

TEST(ProcessesTest, OpeningNeedsAProcessAndReadingNeedsTheRights) {
    struct Case {
        DWORD id;
    } missing[] = {{0}, {0x7FFFFFF0}, {0xFFFFFFFF}};
    for (const Case& c : missing) {
        // The error is cleared first so a value left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, c.id), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.id;
    }
    // SYNCHRONIZE alone is enough to open but grants neither query nor read rights, which listing
    // modules needs.
    HANDLE limited = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(limited, nullptr);
    HMODULE module;
    DWORD needed;
    EXPECT_FALSE(EnumProcessModules(limited, &module, sizeof module, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(limited);
    // The test expects this value to be refused as a handle the process does not hold.
    EXPECT_FALSE(EnumProcessModules(reinterpret_cast<HANDLE>(0x4444), &module, sizeof module, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessesTest, AHandleIsSignalledWhenItsProcessEnds) {
    SleepingChild child;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child.Id());
    ASSERT_NE(process, nullptr);
    // The child sleeps, so a short wait times out.
    EXPECT_EQ(WaitForSingleObject(process, 50), WAIT_TIMEOUT);
    child.Kill();
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
    // The id may name another process by now; the handle does not.
    HMODULE module;
    DWORD needed;
    // After its process ended, the handle still exists but reading modules through it fails with
    // ERROR_PARTIAL_COPY.
    EXPECT_FALSE(EnumProcessModules(process, &module, sizeof module, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PARTIAL_COPY));
    CloseHandle(process);
}

TEST(ProcessesTest, AnotherUsersProcessGivesLimitedRightsOnly) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "processes and threads of another user need root";
    SleepingChild rootChild;
    SleepingChild nobodyChild(65534);
    sessions_test::UtmpLogin login("nobody", "pts/0");
    HANDLE nobody = nullptr;
    // Getting a session's token needs root, so this happens before impersonating.
    ASSERT_TRUE(WTSQueryUserToken(login.SessionId(), &nobody));
    // From here OpenProcess checks the nobody login's rights, not root's.
    ASSERT_TRUE(ImpersonateLoggedOnUser(nobody));

    SetLastError(0);
    // Asking for the read right on root's process is refused outright rather than narrowed.
    EXPECT_EQ(OpenProcess(PROCESS_VM_READ, FALSE, rootChild.Id()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // MAXIMUM_ALLOWED grants whatever subset is allowed, here enough to wait on but not to read
    // modules.
    HANDLE limited = OpenProcess(MAXIMUM_ALLOWED, FALSE, rootChild.Id());
    HANDLE own = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, nobodyChild.Id());
    // Reverting before any further ASSERT keeps a failing check from leaving this thread acting as
    // nobody.
    ASSERT_TRUE(RevertToSelf());
    CloseHandle(nobody);

    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(WaitForSingleObject(limited, 0), WAIT_TIMEOUT);
    HMODULE module;
    DWORD needed;
    EXPECT_FALSE(EnumProcessModules(limited, &module, sizeof module, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(EnumProcessModules(own, &module, sizeof module, &needed));
    CloseHandle(limited);
    CloseHandle(own);
}

}  // namespace
