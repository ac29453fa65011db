// The session list: WTSEnumerateSessionsW, with a wait for terminal services and a local record as
// the fallbacks. Log source "SessionManager".
#include <new>

#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/os_version.h"
#include "qamutility/sessions.h"
#include "win32/sync.h"

namespace {

constexpr LPCWSTR kSource = u"SessionManager";
// Two minutes at most for terminal services to signal that they are ready.
constexpr DWORD kTerminalServicesWaitMs = 120000;

bool Enumerate(PWTS_SESSION_INFOW* sessions, DWORD* count) {
    // Reserved 0 and version 1 are the values the call requires; on success the array belongs to
    // this object and is freed with WTSFreeMemory.
    return WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, sessions, count) != FALSE;
}

}  // namespace

SessionList::SessionList() {
    // A successful first enumeration ends construction; otherwise the list is waited for, then
    // built locally.
    if (Enumerate(&m_sessions, &m_count)) return;

    // Systems before 6.0 first asked the service manager whether the terminal service could start at
    // all; the version this platform stands for always has it, so the list is always waited for.
    bool waited = false;
    if (!qam::IsOsOlderThan(6, 0)) {
        HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\TermSrvReadyEvent");
        if (!ready) {
            const DWORD error = GetLastError();
            LogMessage(LOG_SEVERITY_WARNING, kSource, u"Failed to open 'TermSrvReadyEvent' event, error: %ls (0x%08X)",
                       GetErrorText(error, 0, 1033), error);
        } else {
            const DWORD start = GetTickCount();
            // The wait result is not checked, so a timeout still leads to a second enumeration.
            WaitForSingleObject(ready, kTerminalServicesWaitMs);
            CloseHandle(ready);
            waited = true;
            const bool listed = Enumerate(&m_sessions, &m_count);
            LogMessage(LOG_SEVERITY_TRACE, kSource, u"Enumerate TS sessions: %d sessions, wait time %d ms",
                       static_cast<int>(m_count), static_cast<int>(GetTickCount() - start));
            if (listed) return;
        }
    }
    // This error is logged only when a retry was made; if the event could not be opened, only that
    // warning was logged.
    if (waited) LogMessage(LOG_SEVERITY_ERROR, kSource, u"Failed to enumerate TS sessions: error %d", static_cast<int>(GetLastError()));
    // Cleared so the destructor frees nothing from a failed enumeration and BuildConsoleRecord
    // starts from an empty list.
    m_sessions = nullptr;
    m_count = 0;
    BuildConsoleRecord();
}

void SessionList::BuildConsoleRecord() {
    // If the allocation fails the list stays empty, so Find and Next return null.
    auto* record = new (std::nothrow) WTS_SESSION_INFOW[1];
    if (!record) return;
    try {
        m_localName = u"Console";
    } catch (...) {
        delete[] record;
        return;
    }
    HANDLE token = nullptr;
    // Session 0 counts as active when a user token can be had for it, else as connected; the token
    // is only probed and closed at once.
    const bool userThere = WTSQueryUserToken(0, &token) != FALSE;
    if (userThere) CloseHandle(token);
    // The record's name points into m_localName, so that string must live as long as the record.
    record[0] = WTS_SESSION_INFOW{0, m_localName.data(), userThere ? WTSActive : WTSConnected};
    m_sessions = record;
    m_count = 1;
    m_builtLocally = true;
}

SessionList::~SessionList() {
    // Memory is freed the way it was obtained: delete[] for the local record, WTSFreeMemory for
    // the enumeration.
    if (m_builtLocally) delete[] m_sessions;
    else if (m_sessions) WTSFreeMemory(m_sessions);
}

const WTS_SESSION_INFOW* SessionList::Find(DWORD sessionId) const {
    for (DWORD i = 0; i < m_count; ++i)
        if (m_sessions[i].SessionId == sessionId) return &m_sessions[i];
    return nullptr;
}

// Next walks the list once from the start; Find does not move that position.
const WTS_SESSION_INFOW* SessionList::Next() { return m_position < m_count ? &m_sessions[m_position++] : nullptr; }
