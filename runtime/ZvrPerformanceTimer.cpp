/*
 * Wraps the Win32 high-resolution counter: the constructor stores the counter frequency in
 * m_frequency and Query returns the raw counter value, both inside ZvrBoundary, so a failing call
 * throws a CZvrException carrying GetLastError.
 */
#include "ZvrPerformanceTimer.h"

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrWin32PerformanceTimer";
}

CZvrWin32PerformanceTimer::CZvrWin32PerformanceTimer() {
    ZvrBoundary(kClassName, u"CZvrWin32PerformanceTimer", this, [&] {
        LARGE_INTEGER frequency{};
        if (!QueryPerformanceFrequency(&frequency))
            throw new CZvrException(u"A performance counter is not available", __LINE__, GetLastError());
        // Counts per second; a difference of two Query results divided by it gives seconds.
        m_frequency = frequency.QuadPart;
    });
}

LONGLONG CZvrWin32PerformanceTimer::Query() {
    return ZvrBoundary(kClassName, u"Query", this, [&] {
        LARGE_INTEGER counter{};
        if (!QueryPerformanceCounter(&counter))
            throw new CZvrException(u"Unable to query performance counter", __LINE__, GetLastError());
        return counter.QuadPart;
    });
}
