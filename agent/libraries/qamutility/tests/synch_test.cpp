/*
 * Tests the synchronisation wrappers: a reentrant critical section, a scoped lock that releases at
 * most once, a plain handle wrapper, named mutexes shared by threads and users, and a mutex that
 * adopts a handle. The named-mutex cases reuse kMutexName, so each ends with the mutex released
 * and its wrappers destroyed. Some cases use InjectFault to make CreateMutexW fail, which reaches
 * the paths that open an existing mutex, and ClearFaults ends the injection.
 */
#include "qamutility/synch.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "child_run.h"
#include "hl/faults.h"
#include "test_root.h"
#include "test_user.h"

namespace {

// One global name serves every named-mutex case except the one meant never to exist.
constexpr const char16_t* kMutexName = u"Global\\Qam_{6C1D2E7A-94B3-4F0E-8A15-2D7C3B9E4F60}";

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CriticalSection section;
    int counter = 0;
    // Taking the lock twice on one thread must not deadlock. Two threads doing 10000 increments
    // each give 20000 only if no increment is lost.
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            ScopedSynchLock outer(section);
            ScopedSynchLock inner(section);  // re-entered by the same thread
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

TEST(ScopedSynchLock, ReleasesOnceWhetherEarlyOrAtScopeEnd) {
    // Counts Lock and Unlock calls, and grant decides what Lock returns.
    struct CountingLock : SynchBase {
        int locks = 0, unlocks = 0;
        bool grant = true;
        bool Lock() override {
            ++locks;
            return grant;
        }
        bool Unlock() override {
            ++unlocks;
            return true;
        }
    } lock;
    {
        ScopedSynchLock held(lock);
        EXPECT_TRUE(held.IsLocked());
        held.Unlock();
        EXPECT_FALSE(held.IsLocked());
    }
    // The early Unlock released once, and the destructor does not release again.
    EXPECT_EQ(lock.unlocks, 1);
    { ScopedSynchLock held(lock); }
    EXPECT_EQ(lock.unlocks, 2);
    // When Lock is refused, IsLocked is false and the destructor calls no Unlock, so the count
    // stays at 2.
    lock.grant = false;
    {
        ScopedSynchLock refused(lock);
        EXPECT_FALSE(refused.IsLocked());
    }
    EXPECT_EQ(lock.unlocks, 2);
}

TEST(SynchHandle, WaitsOnAnyHandleAndUnlockDoesNothing) {
    // A manual-reset event (TRUE) stays signalled after a wait, which lets Wait(0) succeed again
    // after Lock.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SynchHandle handle(event);
    EXPECT_FALSE(handle.Wait(0));
    ASSERT_TRUE(SetEvent(event));
    EXPECT_TRUE(handle.Lock());
    EXPECT_TRUE(handle.Unlock());
    EXPECT_TRUE(handle.Wait(0));  // still signalled
}

TEST(SynchMutex, CreatorOwnsNewMutexAndSecondCreatorOpensIt) {
    // Asking for ownership of a new name makes this thread the owner, with error code 0.
    SynchMutex first(true, kMutexName);
    ASSERT_NE(first.GetHandle(), nullptr);
    EXPECT_EQ(first.GetOwnerThreadId(), GetCurrentThreadId());
    EXPECT_EQ(first.GetLastErrorCode(), 0u);

    SynchMutex second(true, kMutexName);  // exists already: opened, not owned
    ASSERT_NE(second.GetHandle(), nullptr);
    EXPECT_EQ(second.GetOwnerThreadId(), 0u);

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        acquired = second.Wait(5000);
        if (acquired) second.Unlock();
    });
    // Gives the other thread time to block; it must not acquire the mutex while first holds it.
    Sleep(50);
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(first.Unlock());
    EXPECT_EQ(first.GetOwnerThreadId(), 0u);
    EXPECT_EQ(first.GetLastWaitResult(), 0xFEFEFEFEu);
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(second.GetLastWaitResult(), 0xFEFEFEFEu);  // released by the other thread after its wait
}

TEST(SynchMutex, TimeoutAndAbandonment) {
    SynchMutex mutex(false, kMutexName);
    ASSERT_NE(mutex.GetHandle(), nullptr);
    std::thread owner([&] { EXPECT_TRUE(mutex.Wait(0)); });  // ends holding it
    owner.join();
    // The thread above ended while holding the mutex. The next wait still succeeds, but it reports
    // WAIT_ABANDONED, and ownership passes to this thread.
    EXPECT_TRUE(mutex.Wait(1000));
    EXPECT_EQ(mutex.GetLastWaitResult(), WAIT_ABANDONED);
    EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());

    std::atomic<DWORD> result{0};
    // A separate wrapper on another thread cannot take the mutex this thread holds, so its 10 ms
    // wait ends in WAIT_TIMEOUT.
    std::thread waiter([&] {
        SynchMutex other(false, kMutexName);
        other.Wait(10);
        result = other.GetLastWaitResult();
    });
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex.Unlock());
}

TEST(SynchMutex, AccessDeniedOnCreateOpensTheExistingMutexForWaitingOnly) {
    SynchMutex creator(false, kMutexName);
    ASSERT_NE(creator.GetHandle(), nullptr);

    hl::InjectFault("CreateMutexW", ERROR_ACCESS_DENIED);
    // CreateMutexW fails as access denied, so the constructor opens the existing mutex instead. It
    // keeps the error code and owns nothing, although ownership was asked for.
    SynchMutex denied(true, kMutexName);
    ASSERT_NE(denied.GetHandle(), nullptr);
    EXPECT_EQ(denied.GetLastErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(denied.GetOwnerThreadId(), 0u);
    // The right to wait is enough to take and release the lock (ReleaseMutex asks for no more).
    EXPECT_TRUE(denied.Wait(0));
    EXPECT_EQ(denied.GetOwnerThreadId(), GetCurrentThreadId());
    EXPECT_TRUE(denied.Unlock());
    // After denied releases it, the creator's handle can take it, which shows both refer to one
    // mutex.
    EXPECT_TRUE(creator.Wait(0));
    EXPECT_TRUE(creator.Unlock());
    hl::ClearFaults();
}

TEST(SynchMutex, AnotherUserWithoutTheRightToCreateItOpensItForWaiting) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to make a user";
    auto user = security_test::TestUser::Create("Waiter-Pass1");
    ASSERT_TRUE(user);
    // Opens the test root to other users, so the child running as the new user can pass into it.
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));
    SynchMutex owner(true, kMutexName);  // root's, with default security
    ASSERT_NE(owner.GetHandle(), nullptr);
    ASSERT_EQ(owner.GetOwnerThreadId(), GetCurrentThreadId());

    hl_test::Signal tried, released;
    hl_test::Child other([&] {
        // Supplementary groups and the gid are dropped before the uid, since after setuid the
        // child could no longer change them. Each failing step returns its own code, which the
        // parent's check on Wait reports.
        if (setgroups(0, nullptr) != 0 || setgid(user->gid()) != 0 || setuid(user->uid()) != 0) return 10;
        SynchMutex mine(false, kMutexName);
        if (!mine.GetHandle()) return 11;
        if (mine.GetLastErrorCode() != ERROR_ACCESS_DENIED) return 12;  // it could not be created
        if (mine.Wait(0)) return 13;                                      // root holds it
        tried.Raise();
        if (!released.Await()) return 14;
        if (!mine.Wait(5000) || mine.GetOwnerThreadId() != GetCurrentThreadId()) return 15;
        return mine.Unlock() ? 0 : 16;
    });
    // The two signals order the processes. Root releases only after the child has seen the mutex
    // held, and the child waits again only after the release.
    ASSERT_TRUE(tried.Await());
    EXPECT_TRUE(owner.Unlock());
    released.Raise();
    EXPECT_EQ(other.Wait(), 0);
    // Root can take the mutex again once the other user has released it.
    EXPECT_TRUE(owner.Wait(1000)) << "released by the other user";
    owner.Unlock();
}

TEST(SynchMutex, NeitherCreatedNorOpenedLeavesNoHandleAndTheReason) {
    hl::InjectFault("CreateMutexW", ERROR_ACCESS_DENIED);
    // This name is never created, so opening it after the denied create also fails. The wrapper is
    // left with a null handle and ERROR_FILE_NOT_FOUND, and Wait returns false.
    SynchMutex missing(false, u"Global\\Qam_{0E8E5B52-1D2C-4C0B-9A61-7F3D2B1C0A99}");
    EXPECT_EQ(missing.GetHandle(), nullptr);
    EXPECT_EQ(missing.GetLastErrorCode(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(missing.Wait(0));
    hl::ClearFaults();
}

TEST(AttachableMutex, TakesOverAHandle) {
    AttachableMutex mutex;
    EXPECT_EQ(mutex.GetHandle(), nullptr);
    HANDLE handle = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(handle, nullptr);
    // Attach adopts an unnamed mutex for Lock and Unlock. Detach hands it back and clears the
    // wrapper, so closing the handle stays the caller's job.
    mutex.Attach(handle);
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_EQ(mutex.Detach(), handle);
    EXPECT_EQ(mutex.GetHandle(), nullptr);
    CloseHandle(handle);
}

}  // namespace
