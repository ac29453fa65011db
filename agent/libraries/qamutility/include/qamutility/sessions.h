// Sessions and user tokens: which terminal-services session holds the interactive user, who that
// user is, and a primary token of that user. Never throws; failures leave the reason in the last
// error and are logged under "SessionManager", "TS::GetSessionId", "Sid" and "FindUserProcessToken".
#pragma once

#include <string>

#include "qamutility/security_token.h"
#include "win32/wtsapi32.h"

// The sessions of this machine, or one "Console" record for session 0 when none can be enumerated.
class SessionList {
public:
    SessionList();
    ~SessionList();
    SessionList(const SessionList&) = delete;
    SessionList& operator=(const SessionList&) = delete;

    DWORD GetCount() const { return m_count; }
    const WTS_SESSION_INFOW& operator[](DWORD index) const { return m_sessions[index]; }
    // The record of a session id, or null.
    const WTS_SESSION_INFOW* Find(DWORD sessionId) const;
    bool IsBuiltLocally() const { return m_builtLocally; }

    // The iterating form: the next record from the cursor on (null at the end), and back to the start.
    const WTS_SESSION_INFOW* Next();
    void Reset() { m_position = 0; }

private:
    void BuildConsoleRecord();

    PWTS_SESSION_INFOW m_sessions = nullptr;
    DWORD m_count = 0;
    bool m_builtLocally = false;
    DWORD m_position = 0;
    std::u16string m_localName;
};

namespace TS {

// Computed once per process.
bool IsTerminalServicesAvailable();
// WTSGetActiveConsoleSessionId, or 0 without terminal services.
DWORD GetConsoleSessionId();
// The session of this process (TokenSessionId of the process token); 0 without terminal services or
// after a warning when it cannot be read.
DWORD GetSessionId();
// The session in which the interactive user works; 0xFFFFFFFF for none.
DWORD GetUserSessionId();
// The own session when that is a user's session (or the system is older than 6.0), else the user session.
DWORD GetCurrentUserSession();

}  // namespace TS

// The interactive user's name and domain (upper case).
bool GetInteractiveUser(std::u16string& domain, std::u16string& userName);
bool IsUserLoggedOn();
// The SID of the interactive user's process token; ERROR_NOT_LOGGED_ON (1245) when there is none.
bool GetInteractiveUserSid(Security::Sid& sid);
// A primary token of a process of the user (`sid` null: any user) in `sessionId` (negative: any), whose
// image is `processName` (null: the shell's, "explorer.exe"). ERROR_NOT_FOUND (1168) when none matches.
bool FindUserProcessToken(PSID sid, LONG sessionId, Security::Token& token, LPCWSTR processName = nullptr);
