/*
 * Tests the runtime's waitable objects and high-resolution timer. Manual-reset events stay
 * signalled through waits while auto-reset ones are consumed by one, a set from another thread
 * ends an infinite wait, and two events with one name share state. WaitSingle raises on a handle
 * that is not open, and the performance counter advances at its reported frequency.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZvrEvent.h"
#include "ZvrPerformanceTimer.h"
#include "zvr_test_support.h"

namespace {

// Wait(0) only polls: it returns at once and leaves a manual-reset event signalled.
TEST(ZvrEvent, WaitZeroTestsWithoutBlockingOrConsumingAManualEvent) {
    CZvrWin32Event stop(true);
    EXPECT_FALSE(stop.Wait(0));
    EXPECT_FALSE(stop.IsSignalled());
    stop.Set();
    EXPECT_TRUE(stop.Wait(0));
    EXPECT_TRUE(stop.IsSignalled());  // still signalled
    stop.Reset();
    EXPECT_FALSE(stop.IsSignalled());
}

TEST(ZvrEvent, AutoResetEventIsConsumedByAWait) {
    CZvrWin32Event event(false);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(ZvrEvent, SetFromAnotherThreadEndsAWait) {
    CZvrWin32Event stop(true);
    std::atomic<bool> waitReturned{false};
    bool returnedBeforeSet = true;
    std::thread setter([&] {
        Sleep(50);  // the wait has long begun, unless the waiter itself is held up
        // Records whether the main thread's infinite wait had already returned before the set;
        // true would mean the wait did not block.
        returnedBeforeSet = waitReturned.load();
        stop.Set();
    });
    const bool signalled = stop.Wait(INFINITE);
    waitReturned = true;
    setter.join();
    EXPECT_TRUE(signalled);
    // A wait that does not block returns before the set.
    EXPECT_FALSE(returnedBeforeSet);
}

TEST(ZvrEvent, NamedEventsShareOneObject) {
    // Both constructors use the same name, so they open one kernel object and a set through the
    // first is seen through the second.
    CZvrWin32Event first(true, u"Qam_{5B0F2F6E-3C1A-4C55-9E57-0D6F1C2A9B11}");
    CZvrWin32Event second(true, u"Qam_{5B0F2F6E-3C1A-4C55-9E57-0D6F1C2A9B11}");
    first.Set();
    EXPECT_TRUE(second.IsSignalled());
}

TEST(ZvrSyncObject, WaitOnAnInvalidHandleRaises) {
    // The value is no open handle, so the wait fails with ERROR_INVALID_HANDLE and the exception's
    // location trail ends in WaitSingle.
    auto e = CatchZvr([] { CZvrWin32SyncObject::WaitSingle(reinterpret_cast<HANDLE>(uintptr_t{0x7FFF0}), 0); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to wait for object");
    EXPECT_EQ(e->GetOSError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrWin32SyncObject::WaitSingle"));
}

TEST(ZvrPerformanceTimer, CountsForwardAtItsFrequency) {
    CZvrWin32PerformanceTimer timer;
    ASSERT_GT(timer.GetFrequency(), 0);
    LONGLONG first = timer.Query();
    Sleep(20);
    // Ticks times 1000 over the frequency gives milliseconds: at 10,000,000 per second, 200,000
    // ticks give 20. The bound of 19 leaves room for the integer division rounding down.
    LONGLONG elapsed = timer.Query() - first;
    // At least the slept time, measured on the timer's own scale.
    EXPECT_GE(elapsed * 1000 / timer.GetFrequency(), 19);
}

}  // namespace
