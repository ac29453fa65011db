// The high-resolution counter: elapsed seconds are the difference of two Query results divided by
// GetFrequency.
#pragma once

#include "win32/core.h"

class CZvrPerformanceTimer {
public:
    virtual ~CZvrPerformanceTimer() = default;
    virtual LONGLONG Query() = 0;
    virtual LONGLONG GetFrequency() = 0;
};

class CZvrWin32PerformanceTimer : public CZvrPerformanceTimer {
public:
    // Failure raises "A performance counter is not available".
    CZvrWin32PerformanceTimer();

    LONGLONG Query() override;
    LONGLONG GetFrequency() override { return m_frequency; }

private:
    LONGLONG m_frequency = 0;
};
