// CloseHandle, DuplicateHandle and the process and thread identity.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/kernel_object.h"
#include "win32/core.h"

namespace {

// Sets the caller's flag from its destructor, so a test can see the moment the last shared owner
// of the object lets it go.
struct Probe : hl::KernelObject {
    explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
    ~Probe() override { *destroyed_ = true; }
    // Points at a local in the test, which outlives every probe that test creates.
    bool* destroyed_;
};

// Stands for another process that keeps the handles given to it.
struct FakeProcess : hl::KernelObject {
    // DuplicateHandle hands the object here when this object's handle is the target process.
    // Keeping the shared_ptr in held is what keeps the object alive after the source handle
    // closes. The fixed return value is what the test compares the output handle with.
    HANDLE AcceptDuplicate(std::shared_ptr<hl::KernelObject> object) override {
        held.push_back(std::move(object));
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x44));
    }
    std::vector<std::shared_ptr<hl::KernelObject>> held;
};

TEST(Handles, CloseEndsTheObjectWithItsLastHandle) {
    bool destroyed = false;
    HANDLE h = hl::InsertHandle(std::make_shared<Probe>(&destroyed));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(destroyed);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));  // closed handles are not reused at once
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The pseudo handles are not table entries, yet closing them still succeeds.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Handles, DuplicateWithinTheProcess) {
    bool destroyed = false;
    HANDLE h = hl::InsertHandle(std::make_shared<Probe>(&destroyed));
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // The duplicate is a second table entry for the same object. Both entries look up to one
    // pointer and each holds a reference, so closing h leaves the object alive.
    EXPECT_NE(dup, h);
    EXPECT_EQ(hl::LookupHandle(dup), hl::LookupHandle(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(destroyed);
    HANDLE moved = nullptr;
    // DUPLICATE_CLOSE_SOURCE removes dup in the same call, so moved is now the object's only
    // handle.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), dup, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(hl::LookupHandle(dup), nullptr);
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(CloseHandle(moved));
    EXPECT_TRUE(destroyed);
}

TEST(Handles, DuplicateIntoAnotherProcess) {
    auto process = std::make_shared<FakeProcess>();
    HANDLE hp = hl::InsertHandle(process);
    bool destroyed = false;
    HANDLE h = hl::InsertHandle(std::make_shared<Probe>(&destroyed));
    HANDLE there = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, hp, &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(there, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x44)));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(destroyed);  // the other process's copy keeps it
    // Dropping the fake process's copy releases the last owner, since h was already closed.
    process->held.clear();
    EXPECT_TRUE(destroyed);
    // This closes only the handle; process still owns the FakeProcess until the test ends.
    CloseHandle(hp);
}

TEST(Handles, DuplicateFailures) {
    bool destroyed = false;
    HANDLE h = hl::InsertHandle(std::make_shared<Probe>(&destroyed));
    // A Probe cannot accept duplicates, so its handle serves as a target that is not a process. It
    // shares the same flag, so the checks below look at handles and errors, not at destroyed.
    HANDLE notAProcess = hl::InsertHandle(std::make_shared<Probe>(&destroyed));
    HANDLE out = nullptr;
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, notAProcess, &out, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(hl::LookupHandle(h), nullptr);  // the source is closed even when the duplication fails
    // h is gone after the failed move above, so it is now an invalid source.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // 0x999 was never handed out, so it fails as the source process.
    EXPECT_FALSE(DuplicateHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x999)), notAProcess,
                                 GetCurrentProcess(), &out, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The current-process pseudo handle cannot itself be duplicated; it reports
    // ERROR_NOT_SUPPORTED rather than an invalid handle.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &out, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(notAProcess);
}

TEST(Handles, ProcessAndThreadIdentity) {
    // The two pseudo handles are the constants -1 and -2, the same in every call.
    EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)));
    EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)));
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // The thread id is the kernel's thread id from gettid, so it matches what the system reports
    // for this thread.
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
    DWORD other = 0;
    // join() runs before the comparison, so other has been written by then. A second thread must
    // report a different id.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
