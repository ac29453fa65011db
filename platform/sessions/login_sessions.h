// The machine's login sessions as terminal-services sessions: one model that the WTS, process-session
// and workstation-user calls share, read afresh on every call from logind or from utmp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win32/wtsapi32.h"

namespace hl {

struct LoginSession {
    DWORD id = 0;
    WTS_CONNECTSTATE_CLASS state = WTSDisconnected;
    std::u16string winStation;
    // The account logged on; session 0 has none.
    bool hasUser = false;
    std::string userName;   // utmp names the account
    uid_t uid = 0;          // logind gives its uid
    bool uidKnown = false;
    // How a process is found to belong to it (utmp): the login process, and the Linux session of the login.
    pid_t loginProcess = 0;
    pid_t linuxSession = 0;
    // The session's own id (logind).
    std::string logindId;
};

struct LoginSessions {
    std::vector<LoginSession> sessions;  // session 0 first, then the logins in the source's order
    DWORD console = WTS_CURRENT_SESSION; // 0xFFFFFFFF: no console session
    bool fromLogind = false;

    const LoginSession* Find(DWORD id) const;
};

// Session 0 and the live logins of the source in use: logind when the machine-state root is the
// machine itself and logind knows of user sessions, otherwise utmp below the machine-state root.
LoginSessions CurrentLoginSessions();
// The session a process belongs to, 0 when it is outside every login; the process must exist.
DWORD SessionOfProcess(const LoginSessions& sessions, pid_t pid);

// The sources, for CurrentLoginSessions.
std::string UtmpPath();
void AddUtmpSessions(LoginSessions* out);
// False when logind lists no user session (then nothing is added).
bool AddLogindSessions(LoginSessions* out);
DWORD LogindSessionOfProcess(const LoginSessions& sessions, pid_t pid);
// "3" is 3; an id with a letter prefix ("c1") is 0x40000000 plus its number.
DWORD SessionNumberOfLogindId(const std::string& id);

}  // namespace hl
