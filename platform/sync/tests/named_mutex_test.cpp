/*
 * Tests the named mutex calls: creating and opening by name, recursion and timed waits,
 * abandonment by a thread or process that ends holding the mutex, sharing across processes, access
 * for other users, and separation between roots. Cross-process cases run a Child whose lambda
 * returns an exit code, with a distinct code for each step that can fail. They use Signal pairs so
 * each side acts only after the other has reached a known point. Most tests reuse one global name
 * and some expect it not to exist when they begin, so every handle must be closed, or its process
 * ended, before a test returns.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "hl/faults.h"
#include "hl/root.h"
#include "test_root.h"
#include "win32/security.h"
#include "windows.h"

namespace {

using sync_test::Child;
using sync_test::Signal;

const WCHAR* const kName = u"Global\\AGENTLOGMUTEX";

// Probes the mutex from a new thread, because the owning thread would just take it again
// recursively. If the probe gets it, it releases it at once, so the ownership the caller sees is
// unchanged.
DWORD WaitFromOtherThread(HANDLE h, DWORD ms) {
    DWORD result = WAIT_FAILED;
    // result is captured by reference, which works only because the thread is joined before the
    // function returns.
    std::thread([&] {
        result = WaitForSingleObject(h, ms);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(h);
    }).join();
    return result;
}

// Security attributes with a descriptor that has a present, null DACL (everyone may use the
// object), or with a descriptor that has no DACL at all (default security).
struct DescriptorAttributes {
    explicit DescriptorAttributes(bool nullDacl) {
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        if (nullDacl) SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    }
    SECURITY_DESCRIPTOR descriptor;
    // sa points at descriptor inside the same object, so a copy or move would leave the copy's sa
    // pointing at the original's descriptor.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
};

TEST(NamedMutexTest, CreatingAnExistingNameOpensItWithoutTakingIt) {
    // Initial ownership is requested, and because the name is new the call reports ERROR_SUCCESS
    // rather than ERROR_ALREADY_EXISTS.
    HANDLE first = CreateMutexW(nullptr, TRUE, kName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitFromOtherThread(first, 0), WAIT_TIMEOUT) << "the creator owns it";

    std::thread([&] {
        // A second create of the same name, from another thread, returns a handle to the existing
        // mutex. Its TRUE for initial ownership is not honoured, so this thread owns nothing.
        HANDLE second = CreateMutexW(nullptr, TRUE, kName);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "same mutex, still the creator's";
        // Clearing the error first shows that the ERROR_NOT_OWNER comes from this ReleaseMutex
        // call.
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(second));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        CloseHandle(second);
    }).join();

    EXPECT_TRUE(ReleaseMutex(first));
    // After the creator's single release the mutex is free, so the probe thread takes it and gives
    // it back.
    EXPECT_EQ(WaitFromOtherThread(first, 0), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(first)) << "not held any more";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(first);
}

TEST(NamedMutexTest, IsRecursiveAndTimedWaitsExpire) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    // Two waits from one thread: the second succeeds at once even with a 50 ms limit, which brings
    // the count to two.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitFromOtherThread(m, 50), WAIT_TIMEOUT) << "one acquisition is still held";
    // The second release brings the count to zero, and only then can another thread take the
    // mutex.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitFromOtherThread(m, 50), WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(NamedMutexTest, LivesWhileAHandleIsOpen) {
    SetLastError(0);
    // Before any create the name must not exist, which depends on earlier tests having closed
    // their handles.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE created = CreateMutexW(nullptr, FALSE, kName);
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"AGENTLOGMUTEX");
    ASSERT_NE(opened, nullptr);
    // Closing the creator's handle does not end the object while opened still refers to it.
    CloseHandle(created);
    HANDLE again = OpenMutexW(SYNCHRONIZE, FALSE, kName);
    EXPECT_NE(again, nullptr) << "the opened handle keeps it";
    CloseHandle(again);
    CloseHandle(opened);
    SetLastError(0);
    // With the last handle closed the name is gone, and the next create reports ERROR_SUCCESS for
    // a new object.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateMutexW(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(fresh);
}

TEST(NamedMutexTest, RefusedNamesAndInjectedFailures) {
    // Each case makes one call that must fail by returning null, and names the last error that
    // call must leave.
    struct Case {
        const char* what;
        std::function<HANDLE()> open;
        DWORD error;
    } cases[] = {
        {"unknown namespace", [] { return CreateMutexW(nullptr, FALSE, u"Session\\X"); }, ERROR_PATH_NOT_FOUND},
        {"empty after prefix", [] { return CreateMutexW(nullptr, FALSE, u"Global\\"); }, ERROR_INVALID_NAME},
        {"longer than a file name",
         [] { return CreateMutexW(nullptr, FALSE, std::u16string(300, u'x').c_str()); }, ERROR_FILENAME_EXCED_RANGE},
        {"open without a name", [] { return OpenMutexW(SYNCHRONIZE, FALSE, nullptr); }, ERROR_INVALID_PARAMETER},
        {"create denied",
         [] {
             // The injected fault is expected to make the CreateMutexW that follows fail with the
             // given error, even though the name is valid.
             hl::InjectFault("CreateMutexW", ERROR_ACCESS_DENIED);
             return CreateMutexW(nullptr, FALSE, kName);
         },
         ERROR_ACCESS_DENIED},
        {"open denied",
         [] {
             hl::InjectFault("OpenMutexW", ERROR_ACCESS_DENIED);
             return OpenMutexW(SYNCHRONIZE, FALSE, kName);
         },
         ERROR_ACCESS_DENIED},
    };
    for (auto& c : cases) {
        // Cleared for each case so that an error left by an earlier case cannot pass the check.
        SetLastError(0);
        EXPECT_EQ(c.open(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // No SetLastError(0) comes before this release of a null handle, so the check relies on the
    // call itself setting ERROR_INVALID_HANDLE.
    EXPECT_EQ(ReleaseMutex(nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedMutexTest, ThreadThatEndsHoldingItAbandonsIt) {
    // Unnamed, so no handle from another test can reach it.
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    // The thread takes the mutex and ends without releasing it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    // The next wait reports WAIT_ABANDONED and also gives ownership to this thread, as the probe
    // and the release after it confirm.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_TIMEOUT) << "an abandoned mutex is taken by the waiter";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "and is an ordinary mutex again";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutexTest, IsSharedWithAnotherProcess) {
    HANDLE m = CreateMutexW(nullptr, TRUE, kName);
    ASSERT_NE(m, nullptr);
    // childTried makes the parent release only after the child has seen the mutex held.
    // parentReleased tells the child when it may wait for real.
    Signal childTried, parentReleased;
    Child child([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kName);
        // Codes 10 to 14 each mark the step that failed; 0 means every step held.
        if (!h) return 10;
        if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT) return 11;
        childTried.Raise();
        if (!parentReleased.Await()) return 12;
        // The 5000 ms limit covers the time until the parent's release reaches the child.
        if (WaitForSingleObject(h, 5000) != WAIT_OBJECT_0) return 13;
        if (!ReleaseMutex(h)) return 14;
        return 0;
    });
    ASSERT_TRUE(childTried.Await());
    ASSERT_TRUE(ReleaseMutex(m));
    parentReleased.Raise();
    EXPECT_EQ(child.Wait(), 0);
    // The child released the mutex before exiting, so the parent finds it free rather than
    // abandoned.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(NamedMutexTest, AHandleCarriedIntoAForkedChildIsTheChildsOwnTurn) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    Signal childHolds, parentTried;
    Child child([&] {
        // The child waits on the parent's handle value m directly, without opening the name.
        if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 10;
        childHolds.Raise();
        if (!parentTried.Await()) return 11;
        return ReleaseMutex(m) ? 0 : 12;
    });
    ASSERT_TRUE(childHolds.Await());
    // The child took it through the same handle: the parent must still find it held.
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    parentTried.Raise();
    EXPECT_EQ(child.Wait(), 0);
    // After the child has released it and exited, the parent gets it with WAIT_OBJECT_0, not
    // WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(m, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(NamedMutexTest, RacingCreatorsMakeOneMutex) {
    // Eight child processes create the same name at once, and exactly one must report creating it.
    constexpr int kCreators = 8;
    Signal go, created, release;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kCreators; ++i)
        children.push_back(std::make_unique<Child>([&] {
            if (!go.Await()) return 10;
            HANDLE h = CreateMutexW(nullptr, TRUE, kName);
            // Read right after the create, before the Signal calls can change the last error.
            const DWORD error = GetLastError();
            created.Raise();
            if (!release.Await()) return 11;  // every creator holds its handle until all have one
            if (!h) return 12;
            // Exit code 0 means this child created the mutex, 1 that it opened an existing one,
            // and 13 any other error.
            return error == ERROR_SUCCESS ? 0 : error == ERROR_ALREADY_EXISTS ? 1 : 13;
        }));
    // Each Signal is raised once per child, because each child awaits it once.
    for (int i = 0; i < kCreators; ++i) go.Raise();
    for (int i = 0; i < kCreators; ++i) ASSERT_TRUE(created.Await());
    for (int i = 0; i < kCreators; ++i) release.Raise();
    int created_new = 0, opened = 0;
    for (auto& child : children) {
        const int code = child->Wait();
        created_new += code == 0;
        opened += code == 1;
    }
    EXPECT_EQ(created_new, 1);
    EXPECT_EQ(opened, kCreators - 1);
}

TEST(NamedMutexTest, ProcessThatDiesHoldingItAbandonsIt) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    Child child([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kName);
        return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 1;  // exits holding it
    });
    ASSERT_EQ(child.Wait(), 0);
    // The child's exit while holding the mutex leaves it abandoned. The parent's open handle keeps
    // the object alive, and this wait takes ownership.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

// Processes that take the mutex again as soon as they let go must not keep a waiter in another
// process from it: the waiter gets it at one of the next releases, as a Windows mutex hands it on,
// well within a wait of a second, time after time.
TEST(NamedMutexTest, AWaiterGetsItFromProcessesThatKeepTakingItBack) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    // A file under the test root tells the takers to stop; each turn checks whether it exists with
    // access(2).
    const std::string stop = hl_test::RootPath("stop-taking");
    constexpr int kTakers = 2;
    Signal taking[kTakers];
    std::vector<std::unique_ptr<Child>> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.push_back(std::make_unique<Child>([&, i] {
            HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kName);
            if (!h) return 10;
            // A 30 second cap ends a taker even if the stop file never appears.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (bool first = true; std::chrono::steady_clock::now() < end && access(stop.c_str(), F_OK) != 0;
                 first = false) {
                if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return 11;
                // Raised on the first acquisition only, so the parent starts measuring once both
                // takers are cycling.
                if (first) taking[i].Raise();
                // Holds the mutex for 200 microseconds by busy-waiting, then releases it and waits
                // again at once, so every release meets a fresh contender.
                const auto held = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
                while (std::chrono::steady_clock::now() < held) {
                }
                if (!ReleaseMutex(h)) return 12;
            }
            return 0;
        }));
    }
    for (Signal& started : taking) ASSERT_TRUE(started.Await());
    constexpr int kAttempts = 20;
    int timedOut = 0;
    // Twenty waits of 1000 ms each, and any time-out counts as a failure. The 20 ms pause between
    // attempts lets the takers cycle on their own before the next wait.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const DWORD result = WaitForSingleObject(m, 1000);
        if (result == WAIT_OBJECT_0) {
            EXPECT_TRUE(ReleaseMutex(m));
        } else {
            EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
            ++timedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    { std::ofstream(stop).put('x'); }
    EXPECT_EQ(timedOut, 0) << "waits of a second that never got the mutex, of " << kAttempts;
    for (auto& taker : takers) EXPECT_EQ(taker->Wait(), 0);
    CloseHandle(m);
}

TEST(NamedMutexTest, ObjectOfAProcessThatDiedWithoutClosingIsGone) {
    // The child creates and owns the mutex, then exits without releasing or closing it.
    Child child([&] { return CreateMutexW(nullptr, TRUE, kName) ? 0 : 1; });
    ASSERT_EQ(child.Wait(), 0);
    SetLastError(0);
    // The only handle went with the process, so the name no longer exists.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "a new, free mutex";
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(NamedMutexTest, NormalExitRemovesOnlyTheExitingProcesssObjects) {
    HANDLE parents = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(parents, nullptr);
    Child child([] {
        // A name of the child's own, separate from kName, which the parent holds open.
        HANDLE own = CreateMutexW(nullptr, FALSE, u"Global\\Qam_ChildOnly");
        exit(own ? 0 : 1);  // a normal exit, without closing; the parent's inherited handle stays
        return 2;
    });
    ASSERT_EQ(child.Wait(), 0);
    SetLastError(0);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Qam_ChildOnly"), nullptr) << "left behind";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // kName must still open, because the parent never closed its own handle.
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, kName);
    EXPECT_NE(opened, nullptr) << "the child's exit took the parent's mutex away";
    CloseHandle(opened);
    CloseHandle(parents);
}

TEST(NamedMutexTest, OtherUsersWaitOnDefaultSecurityAndTakeFullAccessOnlyWithANullDacl) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to switch to another user";
    const mode_t oldMask = umask(077);  // the descriptor decides, not the umask
    // Three mutexes, all created as root: one with default security, one whose descriptor has no
    // DACL, and one with a null DACL.
    HANDLE byDefault = CreateMutexW(nullptr, FALSE, u"Global\\Qam_Default");
    DescriptorAttributes noDacl(false), everyone(true);
    HANDLE withoutDacl = CreateMutexW(&noDacl.sa, FALSE, u"Global\\Qam_NoDacl");
    HANDLE shared = CreateMutexW(&everyone.sa, FALSE, u"Global\\Qam_Shared");
    umask(oldMask);
    ASSERT_NE(byDefault, nullptr);
    ASSERT_NE(withoutDacl, nullptr);
    ASSERT_NE(shared, nullptr);
    // Makes the test root directory readable and searchable by other users, because the child will
    // run as one.
    chmod(hl_test::CurrentRoot().c_str(), 0755);
    // Root holds the default mutex, so the child's wait-only handle can show that it is held.
    ASSERT_EQ(WaitForSingleObject(byDefault, 0), WAIT_OBJECT_0);
    Child child([&] {
        // Drops supplementary groups, then the gid, then the uid. The uid goes last because once
        // it is no longer root the process can no longer change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 10;
        for (const WCHAR* name : {u"Global\\Qam_Default", u"Global\\Qam_NoDacl"}) {
            // For both of these root-made names, opening with full access and creating over them
            // are refused with ERROR_ACCESS_DENIED.
            if (OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name) || GetLastError() != ERROR_ACCESS_DENIED) return 11;
            if (CreateMutexW(nullptr, FALSE, name) || GetLastError() != ERROR_ACCESS_DENIED) return 12;
        }
        // The right to wait is all a user without the right to change it gets.
        HANDLE waitOnly = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Qam_Default");
        if (!waitOnly) return 13;
        if (WaitForSingleObject(waitOnly, 0) != WAIT_TIMEOUT) return 14;  // root holds it
        // The null DACL grants full access, so this user can take and release the shared mutex.
        HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\Qam_Shared");
        if (!h) return 15;
        if (WaitForSingleObject(h, 1000) != WAIT_OBJECT_0 || !ReleaseMutex(h)) return 16;
        // No user but root makes a name.
        if (CreateMutexW(&everyone.sa, FALSE, u"Global\\Qam_ByAUser") || GetLastError() != ERROR_ACCESS_DENIED)
            return 17;
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    ReleaseMutex(byDefault);
    CloseHandle(byDefault);
    CloseHandle(withoutDacl);
    CloseHandle(shared);
}

TEST(NamedMutexTest, NamesOfDifferentRootsDoNotMeet) {
    // Names are looked up under the root that the environment variable points to at the time of
    // the call.
    const std::string rootA = hl_test::CurrentRoot();
    const std::string rootB = hl_test::RootPath("other");
    std::filesystem::create_directories(rootB);
    HANDLE inA = CreateMutexW(nullptr, FALSE, kName);
    // A section with the same name shows that the separation holds for file mappings as well as
    // for mutexes.
    HANDLE sectionInA = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kName);
    ASSERT_NE(inA, nullptr);
    ASSERT_NE(sectionInA, nullptr);

    // From here on, names resolve under rootB, where neither object exists.
    setenv("HEARTHLINE_ROOT", rootB.c_str(), 1);
    SetLastError(0);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr);
    // Creating in B reports a new object, not the one in A.
    HANDLE inB = CreateMutexW(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Both handles, opened under different roots, are used after the root is put back.
    setenv("HEARTHLINE_ROOT", rootA.c_str(), 1);

    EXPECT_EQ(WaitForSingleObject(inB, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromOtherThread(inA, 0), WAIT_OBJECT_0) << "holding B's mutex leaves A's free";
    ReleaseMutex(inB);
    CloseHandle(inB);
    CloseHandle(inA);
    CloseHandle(sectionInA);
}

}  // namespace
