// FindUserProcessToken: a primary token of the interactive user, from the own token, from the
// session's user token, or from a process of the user's shell.
#include <vector>

#include "qamutility/agentlog.h"
#include "qamutility/file_utils.h"
#include "qamutility/os_version.h"
#include "qamutility/sessions.h"
#include "win32/psapi.h"

namespace {

constexpr LPCWSTR kSource = u"FindUserProcessToken";

// Makes a primary token with MAXIMUM_ALLOWED access from `source`, placing it in `out`. Returns
// whether that worked.
bool PrimaryCopy(HANDLE source, Security::Token& out) {
    return DuplicateTokenEx(source, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, out.Receive()) != FALSE;
}

// Grows the buffer until EnumProcesses leaves room to spare. A full buffer may mean the list was
// cut short, so the size doubles and the call is retried. For example, 256 slots are 1024 bytes:
// if needed is 1024, it retries with 512 slots; if needed is 800, it keeps 200 ids. A failed call
// gives an empty list, and the search then finds nothing.
std::vector<DWORD> ProcessIds() {
    std::vector<DWORD> ids(256);
    for (;;) {
        DWORD needed = 0;
        const DWORD bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), bytes, &needed)) return {};
        if (needed < bytes) {
            ids.resize(needed / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

// The file-name part of the process's image path; empty when its modules cannot be read.
std::u16string ImageName(HANDLE process) {
    HMODULE first = nullptr;
    DWORD needed = 0;
    // One slot is enough: the first module listed is the executable, and EnumProcessModules still
    // succeeds when the buffer is too small for the rest.
    if (!EnumProcessModules(process, &first, sizeof first, &needed)) return {};
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameExW(process, first, path, MAX_PATH);
    if (length == 0) return {};
    return GetFileNamePart(std::u16string(path, length));
}

bool MatchesUser(HANDLE token, PSID sid) {
    // A null SID accepts a token of any user.
    if (!sid) return true;
    Security::Sid user;
    return Security::GetTokenUserSid(token, user) && EqualSid(user.Get(), sid);
}

}  // namespace

// Tries three sources in turn. First comes the process's own token, then the session's user token
// when running as LocalSystem, and last a matching shell process. The result is a primary copy in
// `token`.
bool FindUserProcessToken(PSID sid, LONG sessionId, Security::Token& token, LPCWSTR processName) {
    // The own token is used only when the SID is given, `sessionId` is not negative, and both the
    // user and the session match.
    if (sid) {
        Security::Token own;
        Security::Sid ownUser;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, own.Receive()) &&
            Security::GetTokenUserSid(own.Get(), ownUser) && EqualSid(ownUser.Get(), sid) && sessionId >= 0 &&
            Security::GetTokenSessionId(own.Get()) == static_cast<DWORD>(sessionId))
            return PrimaryCopy(own.Get(), token);
    }

    // Server Core has no explorer.exe, so other shell processes are looked for there. A
    // caller-given name replaces both lists.
    const bool serverCore = qam::GetOsVersion().serverCore;
    std::vector<LPCWSTR> names;
    if (processName) names = {processName};
    else if (serverCore) names = {u"taskeng.exe", u"servercoreshell.exe"};
    else names = {u"explorer.exe"};

    // WTSQueryUserToken works only for LocalSystem. A negative `sessionId` means the current user
    // session.
    if (Security::IsLocalSystem()) {
        const ULONG session = sessionId < 0 ? TS::GetCurrentUserSession() : static_cast<ULONG>(sessionId);
        Security::Token user;
        if (WTSQueryUserToken(session, user.Receive())) return PrimaryCopy(user.Get(), token);
        const DWORD error = GetLastError();
        LogErrorMessage(LOG_SEVERITY_DEBUG, kSource, error, u"Unable to obtain user token via WTSQueryUserToken in session %ld",
                        static_cast<LONG>(session));
        // These codes mean that no user token exists for the session, so the process scan is
        // skipped. Any other error falls through to the scan.
        if (error == ERROR_NO_TOKEN || error == ERROR_CTX_WINSTATION_NOT_FOUND) {
            SetLastError(error);
            return false;
        }
    }

    for (DWORD id : ProcessIds()) {
        HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, id);
        // Processes this account cannot open are skipped.
        if (!process) continue;
        const std::u16string image = ImageName(process);
        bool accepted = false;
        for (LPCWSTR name : names) {
            if (image.empty() || _wcsicmp(image.c_str(), name) != 0) continue;
            Security::Token candidate;
            if (!OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | READ_CONTROL, candidate.Receive())) continue;
            const DWORD candidateSession = Security::GetTokenSessionId(candidate.Get());
            // On Server Core, tokens in session 0 are passed over. The session is checked only for
            // a non-negative `sessionId`. The first token that passes every check and can be
            // copied wins.
            if ((!serverCore || candidateSession != 0) &&
                (sessionId < 0 || static_cast<DWORD>(sessionId) == candidateSession) && MatchesUser(candidate.Get(), sid) &&
                PrimaryCopy(candidate.Get(), token)) {
                accepted = true;
                break;
            }
        }
        // The process handle is closed on both outcomes; the copied token does not depend on it.
        CloseHandle(process);
        if (accepted) return true;
    }
    LogMessage(LOG_SEVERITY_TRACE, kSource, u"Unable to find user process");
    // No matching process was found, including when the process list is empty.
    SetLastError(ERROR_NOT_FOUND);
    return false;
}
