/*
 * Checks events, waits on several objects and named events against the behaviour the tests state
 * for Windows. The fixture gives each test one manual-reset and one auto-reset event, both
 * unsignalled, and closes them afterwards. Zero timeouts poll without blocking, and short ones
 * such as 20 ms prove that a wait stays blocked.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "windows.h"

namespace {

// Third argument: manual reset (TRUE) or auto reset (FALSE). Fourth: starts unsignalled.
struct EventTest : ::testing::Test {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~EventTest() override {
        CloseHandle(manual);
        CloseHandle(automatic);
    }
};

TEST_F(EventTest, ManualResetStaysSignalledUntilReset) {
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    // A second set on a set event is not an error and changes nothing.
    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, AutoResetIsTakenByOneWaitAndSetsDoNotAccumulate) {
    ASSERT_NE(automatic, nullptr);
    ASSERT_TRUE(SetEvent(automatic));
    ASSERT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // Two sets left one signal, so even a bounded wait after the first take times out.
    EXPECT_EQ(WaitForSingleObject(automatic, 20), WAIT_TIMEOUT);
}

// Both threads wait forever. The first set must wake exactly one of them, and the second set frees
// the other so the joins finish.
TEST_F(EventTest, AutoResetWakesOneOfTwoWaiters) {
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(automatic, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    SetEvent(automatic);
    while (woken.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong second wake-up
    EXPECT_EQ(woken.load(), 1);
    SetEvent(automatic);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 2);
}

// Wait-any returns WAIT_OBJECT_0 plus the index of the lowest signalled handle and consumes only
// that one.
TEST_F(EventTest, WaitAnyGivesTheLowestSignalledIndex) {
    HANDLE both[] = {manual, automatic};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(automatic);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "the wait consumed the auto-reset signal";
    SetEvent(automatic);
    SetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "only the reported object is consumed";
}

TEST_F(EventTest, WaitAnyBlocksUntilAnotherThreadSets) {
    HANDLE both[] = {manual, automatic};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(automatic);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

// Wait-all must not take the auto-reset signal unless every object is signalled. It then returns
// WAIT_OBJECT_0, consuming the auto-reset event and leaving the manual one set.
TEST_F(EventTest, WaitAllTakesEverythingOrNothing) {
    HANDLE both[] = {manual, automatic};
    SetEvent(automatic);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "a failed wait-all leaves the signal";
    SetEvent(automatic);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(manual);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

// An unowned mutex is signalled, so the wait-any at index 1 acquires it for this thread. The other
// thread then can neither take it nor finish a wait-all, even with the manual event set.
TEST_F(EventTest, WaitsMixEventsAndMutexes) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    HANDLE objects[] = {manual, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "the wait-any took the mutex";
        SetEvent(manual);
        EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 20), WAIT_TIMEOUT);
    });
    other.join();
    // This undoes the wait-any's acquisition. The wait-all then acquires the mutex once more, so a
    // second release follows.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// The section is a valid handle of an object that cannot be waited on, and it fails as a closed
// handle does. The list cases check the count before the handles: zero, one above
// MAXIMUM_WAIT_OBJECTS, or a duplicate in a wait-all.
TEST_F(EventTest, BadHandlesAndArgumentsFail) {
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, nullptr);
    ASSERT_NE(section, nullptr);

    struct Case {
        const char* what;
        std::function<DWORD()> wait;
        DWORD error;
    } cases[] = {
        {"closed handle", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
        {"null handle", [&] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
        {"not waitable", [&] { return WaitForSingleObject(section, 0); }, ERROR_INVALID_HANDLE},
        {"closed in a list", [&] { HANDLE h[] = {manual, closed}; return WaitForMultipleObjects(2, h, FALSE, 0); },
         ERROR_INVALID_HANDLE},
        {"no handles", [&] { return WaitForMultipleObjects(0, &manual, FALSE, 0); }, ERROR_INVALID_PARAMETER},
        {"too many", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, &manual, FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"twice in wait-all", [&] { HANDLE h[] = {manual, manual}; return WaitForMultipleObjects(2, h, TRUE, 0); },
         ERROR_INVALID_PARAMETER},
    };
    // Each case must return WAIT_FAILED and set its own last error. The error is cleared first, so
    // a stale value cannot pass the check.
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.wait(), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(section));
    CloseHandle(section);
}

// In session 0, "Global\", "Local\" and no prefix all name one event. The second create reports
// ERROR_ALREADY_EXISTS, and a set through any handle is seen through the others. Once the last
// handle closes, the name is gone.
TEST(NamedEventTest, OneNameIsOneEventWhileAHandleLives) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Qam_Ready");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, u"Qam_Ready");  // session 0: the same namespace
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, u"Local\\Qam_Ready");
    ASSERT_NE(opened, nullptr);
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);
    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Qam_Ready"), nullptr) << "gone with its last handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// "Global\" leaves an empty name, which is ERROR_INVALID_NAME. "Other\" is no known prefix, so its
// backslash remains and gives ERROR_PATH_NOT_FOUND.
TEST(NamedEventTest, OpeningAMissingNameFails) {
    struct Case {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"Global\\TermSrvReadyEvent", ERROR_FILE_NOT_FOUND},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"Other\\Name", ERROR_PATH_NOT_FOUND},
    };
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
