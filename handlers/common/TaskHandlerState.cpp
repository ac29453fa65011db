#include "handlers/TaskHandlerState.h"

#include "win32/comdef.h"

// The start time is taken at creation, so a status poll before Run has a base; a handler's Run
// takes it again (MarkStart) as the task starts.
CTaskHandlerState::CTaskHandlerState() { MarkStart(); }

BSTR CTaskHandlerState::GetStatusText() {
    ScopedSynchLock lock(m_statusLock);
    BSTR text = SysAllocString(m_statusText.GetString());
    if (!text) _com_issue_error(E_OUTOFMEMORY);
    return text;
}

SHORT CTaskHandlerState::GetStatusPercent() {
    ScopedSynchLock lock(m_statusLock);
    // 32-bit arithmetic that wraps as the original's does, without undefined behaviour.
    uint32_t elapsed = static_cast<uint32_t>(ElapsedSeconds()) - m_startTime;
    if (m_expectedDuration == 0) return -1;
    int32_t scaled = static_cast<int32_t>(elapsed * 100u);
    if (m_expectedDuration == -1 && scaled == INT32_MIN) return static_cast<SHORT>(scaled);
    return static_cast<SHORT>(scaled / m_expectedDuration);
}

void CTaskHandlerState::SetStatusText(LPCWSTR text) {
    ScopedSynchLock lock(m_statusLock);
    m_statusText = text;
}

void CTaskHandlerState::SetExpectedDuration(LONG seconds) {
    ScopedSynchLock lock(m_statusLock);
    m_expectedDuration = seconds;
}

void CTaskHandlerState::MarkStart() {
    ScopedSynchLock lock(m_statusLock);
    m_startTime = static_cast<DWORD>(ElapsedSeconds());
}

LONG CTaskHandlerState::ElapsedSeconds() {
    LONGLONG frequency = m_timer.GetFrequency();
    return frequency ? static_cast<LONG>(m_timer.Query() / frequency) : 0;
}
