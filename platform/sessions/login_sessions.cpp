#include "sessions/login_sessions.h"

#include "hl/root.h"
#include "sessions/proc_files.h"

namespace hl {

namespace {

LoginSession ServicesSession() {
    LoginSession s;
    s.id = 0;
    s.state = WTSDisconnected;
    s.winStation = u"Services";
    return s;
}

// Deep enough for any real process tree, and a bound should /proc ever show a cycle.
constexpr int kMaxAncestors = 256;

DWORD UtmpSessionOfProcess(const LoginSessions& sessions, pid_t pid) {
    for (int depth = 0; pid > 0 && depth < kMaxAncestors; ++depth) {
        ProcessIdentity identity;
        if (!ReadProcessIdentity(pid, &identity)) return 0;
        for (const LoginSession& s : sessions.sessions) {
            if (s.id == 0) continue;
            if (s.loginProcess == pid || s.linuxSession == identity.session) return s.id;
        }
        pid = identity.parent;
    }
    return 0;
}

}  // namespace

const LoginSession* LoginSessions::Find(DWORD id) const {
    for (const LoginSession& s : sessions)
        if (s.id == id) return &s;
    return nullptr;
}

LoginSessions CurrentLoginSessions() {
    LoginSessions out;
    out.sessions.push_back(ServicesSession());
    // logind speaks of this machine only; a relocated root has its own logins, in its utmp.
    if (MachineRoot().empty() && AddLogindSessions(&out)) {
        out.fromLogind = true;
        return out;
    }
    AddUtmpSessions(&out);
    return out;
}

DWORD SessionOfProcess(const LoginSessions& sessions, pid_t pid) {
    return sessions.fromLogind ? LogindSessionOfProcess(sessions, pid) : UtmpSessionOfProcess(sessions, pid);
}

}  // namespace hl
