// The state behind a handler's status operations: the stop event that Stop signals and the run's
// waits watch, the status text and the percentage computed from the performance timer, both under
// the status lock so other agent threads may poll while Run works.
#pragma once

#include "ZvrEvent.h"
#include "ZvrPerformanceTimer.h"
#include "ZvrString.h"
#include "qamutility/synch.h"

class CTaskHandlerState {
public:
    // Raises the runtime's exception when the event or the timer cannot be had.
    CTaskHandlerState();
    CTaskHandlerState(const CTaskHandlerState&) = delete;
    CTaskHandlerState& operator=(const CTaskHandlerState&) = delete;

    // A new BSTR holding the status text; raises a COM error E_OUTOFMEMORY when it cannot be made.
    BSTR GetStatusText();
    // Whole seconds since the start on the timer's scale, times 100, over the expected duration;
    // -1 when the duration is 0. Not clamped: a run longer than expected reports more than 100.
    SHORT GetStatusPercent();
    // Signals the stop event; it stays signalled.
    void Stop() { m_stopEvent.Set(); }

    void SetStatusText(LPCWSTR text);
    void SetExpectedDuration(LONG seconds);
    // Takes the start time of the percentage from the timer now.
    void MarkStart();

    CZvrWin32Event& StopEvent() { return m_stopEvent; }

private:
    LONG ElapsedSeconds();

    CZvrWin32Event m_stopEvent{true};
    CriticalSection m_statusLock;
    CZvrWin32PerformanceTimer m_timer;
    LONG m_expectedDuration = 60;
    DWORD m_startTime = 0;
    CZvrString m_statusText{u"Start pending"};
};
