// The session ids the process layer asks for: the console's, the own process's and the interactive user's.
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/os_version.h"
#include "qamutility/sessions.h"

namespace TS {

bool IsTerminalServicesAvailable() {
    // Computed once; two threads racing here compute the same value. Every NT system from 5.0 on
    // with the terminal-services suite has sessions, and this platform's sessions (logind, utmp) are
    // part of every system it runs on, as the single-user terminal services are of every Windows
    // since XP.
    static const bool available = qam::GetOsVersion().major >= 5;
    return available;
}

DWORD GetConsoleSessionId() { return IsTerminalServicesAvailable() ? WTSGetActiveConsoleSessionId() : 0; }

DWORD GetSessionId() {
    if (!IsTerminalServicesAvailable()) return 0;
    Security::Token token;
    DWORD session = 0, size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) &&
        GetTokenInformation(token.Get(), TokenSessionId, &session, sizeof session, &size))
        return session;
    const DWORD error = GetLastError();
    LogMessage(LOG_SEVERITY_WARNING, u"TS::GetSessionId", u"Unable to determine session of running process: %ls (%ld)",
               GetErrorText(error, 0, 1033), error);
    return 0;
}

DWORD GetUserSessionId() {
    if (!IsTerminalServicesAvailable()) return 0xFFFFFFFF;
    SessionList sessions;
    const DWORD console = GetConsoleSessionId();
    if (const WTS_SESSION_INFOW* c = sessions.Find(console); c && c->State == WTSActive) return console;

    const bool skipSessionZero = !qam::IsOsOlderThan(6, 0);
    DWORD candidate = 0xFFFFFFFF;
    while (const WTS_SESSION_INFOW* s = sessions.Next()) {
        if (s->State == WTSActive) return s->SessionId;
        if (s->State == WTSDisconnected && !(skipSessionZero && s->SessionId == 0)) candidate = s->SessionId;
    }
    return candidate;
}

DWORD GetCurrentUserSession() {
    const DWORD own = GetSessionId();
    if (qam::IsOsOlderThan(6, 0) || own != 0) return own;
    return GetUserSessionId();
}

}  // namespace TS
