/*
 * Wraps an operating-system event handle. IsSignalled polls it through Wait with no timeout. The
 * constructor creates the event, Set and Reset forward to the system calls, and each failure
 * raises a CZvrException carrying GetLastError. The destructor closes the handle.
 */
#include "ZvrEvent.h"

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrWin32Event";
}

// A zero timeout makes this a poll that never blocks.
bool CZvrEvent::IsSignalled() {
    return Wait(0);
}

// The event starts non-signalled. manualReset and name are passed to CreateEventW unchanged.
CZvrWin32Event::CZvrWin32Event(bool manualReset, LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    ZvrBoundary(kClassName, u"CZvrWin32Event", this, [&] {
        m_handle = CreateEventW(security, manualReset, FALSE, name);
        if (!m_handle) throw new CZvrException(u"Unable to create default event", __LINE__, GetLastError());
    });
}

CZvrWin32Event::~CZvrWin32Event() {
    // Closed here so that the base release, which may raise, finds nothing left to do.
    if (m_handle && CloseHandle(m_handle)) m_handle = nullptr;
}

void CZvrWin32Event::Reset() {
    ZvrBoundary(kClassName, u"Reset", this, [&] {
        if (!ResetEvent(m_handle)) throw new CZvrException(u"Unable to reset event object", __LINE__, GetLastError());
    });
}

void CZvrWin32Event::Set() {
    ZvrBoundary(kClassName, u"Set", this, [&] {
        if (!SetEvent(m_handle)) throw new CZvrException(u"Unable to set event object", __LINE__, GetLastError());
    });
}
