// The terminal-services calls over the login-session model.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hl/faults.h"
#include "hl/strings.h"
#include "sessions/login_sessions.h"
#include "sessions/proc_files.h"
#include "sessions/session_names.h"
#include "win32/wtsapi32.h"

using namespace hl;

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// One malloc'd block, as WTSFreeMemory releases it.
LPWSTR CopyText(const std::u16string& text, DWORD* bytes) {
    *bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
    // The size is set even when malloc fails; the caller checks for null.
    auto* copy = static_cast<LPWSTR>(std::malloc(*bytes));
    if (copy) std::memcpy(copy, text.c_str(), *bytes);
    return copy;
}

LPWSTR CopyDword(DWORD value, DWORD* bytes) {
    *bytes = sizeof(DWORD);
    // The DWORD is handed back through the text pointer type; the caller reads it using the byte
    // count of 4.
    auto* copy = static_cast<DWORD*>(std::malloc(sizeof(DWORD)));
    if (copy) *copy = value;
    return reinterpret_cast<LPWSTR>(copy);
}

}  // namespace

BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                           DWORD* pCount) {
    uint32_t injected;
    // An injected fault is taken before any argument checks.
    if (TakeFault("WTSEnumerateSessionsW", &injected)) return Fail(injected);
    if (hServer != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
    if (Reserved != 0 || Version != 1 || !ppSessionInfo || !pCount) return Fail(ERROR_INVALID_PARAMETER);
    LoginSessions sessions = CurrentLoginSessions();
    const size_t count = sessions.sessions.size();
    // One block holds the array of structures followed by every station name: 2 sessions named
    // "Services" and "pts/0" take 2 structures plus 18 and 12 bytes.
    size_t bytes = count * sizeof(WTS_SESSION_INFOW);
    for (const LoginSession& s : sessions.sessions) bytes += (s.winStation.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(std::malloc(bytes));
    if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* infos = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    // The texts begin where the array ends; WCHAR needs less alignment than the structures before
    // it.
    auto* text = reinterpret_cast<WCHAR*>(block + count * sizeof(WTS_SESSION_INFOW));
    for (size_t i = 0; i < count; ++i) {
        const LoginSession& s = sessions.sessions[i];
        std::memcpy(text, s.winStation.c_str(), (s.winStation.size() + 1) * sizeof(WCHAR));
        // The station pointer points into the same block, so one WTSFreeMemory releases
        // everything.
        infos[i] = WTS_SESSION_INFOW{s.id, text, s.state};
        text += s.winStation.size() + 1;
    }
    *ppSessionInfo = infos;
    *pCount = static_cast<DWORD>(count);
    return TRUE;
}

void WTSFreeMemory(PVOID pMemory) { std::free(pMemory); }

// Without a console login this is WTS_CURRENT_SESSION.
DWORD WTSGetActiveConsoleSessionId(void) { return CurrentLoginSessions().console; }

BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                 DWORD* pBytesReturned) {
    if (hServer != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
    if (!ppBuffer || !pBytesReturned) return Fail(ERROR_INVALID_PARAMETER);
    // A class outside this range is a bad parameter; one inside without a case below is reported
    // unsupported instead.
    if (WTSInfoClass < WTSInitialProgram || WTSInfoClass > WTSIsRemoteSession) return Fail(ERROR_INVALID_PARAMETER);
    LoginSessions sessions = CurrentLoginSessions();
    // A process outside every login resolves to session 0.
    if (SessionId == WTS_CURRENT_SESSION) SessionId = SessionOfProcess(sessions, getpid());
    const LoginSession* s = sessions.Find(SessionId);
    if (!s) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
    DWORD bytes = 0;
    LPWSTR buffer = nullptr;
    switch (WTSInfoClass) {
        case WTSSessionId: buffer = CopyDword(s->id, &bytes); break;
        case WTSConnectState: buffer = CopyDword(static_cast<DWORD>(s->state), &bytes); break;
        case WTSUserName: buffer = CopyText(UserNameOf(*s), &bytes); break;
        // A session without a user has an empty domain, as it has an empty user name.
        case WTSDomainName: buffer = CopyText(s->hasUser ? ComputerDomain() : std::u16string(), &bytes); break;
        case WTSWinStationName: buffer = CopyText(s->winStation, &bytes); break;
        default: return Fail(ERROR_NOT_SUPPORTED);
    }
    if (!buffer) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *ppBuffer = buffer;
    *pBytesReturned = bytes;
    return TRUE;
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    if (!pSessionId) return Fail(ERROR_INVALID_PARAMETER);
    ProcessIdentity identity;
    const pid_t pid = static_cast<pid_t>(dwProcessId);
    // Ids above INT32_MAX are refused, and a pid that converts to zero or less is refused too;
    // reading the identity checks that the process exists.
    if (pid <= 0 || dwProcessId > static_cast<DWORD>(INT32_MAX) || !ReadProcessIdentity(pid, &identity))
        return Fail(ERROR_INVALID_PARAMETER);
    *pSessionId = SessionOfProcess(CurrentLoginSessions(), pid);
    return TRUE;
}
