/*
 * Checks that a critical section counts nested enters by its owner, shuts out other threads until
 * every enter is matched by a leave, and keeps the asked spin count. A second test checks that an
 * injected fault makes initialisation fail once with that error, and that the next call succeeds.
 */
#include <thread>

#include <gtest/gtest.h>

#include "hl/faults.h"
#include "windows.h"

namespace {

// The probe runs on a fresh thread because a try from the owning thread would simply nest. It
// leaves at once when it gets in, so probing never changes who holds the section.
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
    bool entered = false;
    std::thread([&] {
        entered = TryEnterCriticalSection(cs);
        if (entered) LeaveCriticalSection(cs);
    }).join();
    return entered;
}

TEST(CriticalSectionTest, IsReEntrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EXPECT_EQ(cs.SpinCount, 4000u);
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // A third enter, so two leaves below still leave one held.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_FALSE(OtherThreadCanEnter(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(OtherThreadCanEnter(&cs)) << "held until every enter is left";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSectionTest, InjectedInitialisationFailureIsReported) {
    // The fault is keyed by the function's name and fires on the next call only.
    hl::InjectFault("InitializeCriticalSectionAndSpinCount", ERROR_NOT_ENOUGH_MEMORY);
    CRITICAL_SECTION cs{};
    SetLastError(0);
    EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000)) << "the fault fires once";
    DeleteCriticalSection(&cs);
}

}  // namespace
