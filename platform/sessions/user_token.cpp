// WTSQueryUserToken: a token for the user of a login session, made by the security area from the
// account's credentials, as Windows hands out the token of the session's logon.
#include <unistd.h>

#include "hl/faults.h"
#include "security/accounts.h"
#include "security/token_object.h"
#include "sessions/login_sessions.h"
#include "win32/wtsapi32.h"

using namespace hl;

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool AccountOf(const LoginSession& s, sec::UnixUser* account) {
    return s.uidKnown ? sec::UnixUserByUid(s.uid, account) : sec::UnixUserByName(s.userName, account);
}

}  // namespace

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
    uint32_t injected;
    if (TakeFault("WTSQueryUserToken", &injected)) return Fail(injected);
    if (!phToken) return Fail(ERROR_INVALID_PARAMETER);
    *phToken = nullptr;
    // Windows asks for the trusted computing base privilege: LocalSystem's, root's here (the calling
    // thread's credentials, so an impersonating thread is refused as on Windows).
    if (geteuid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    LoginSessions sessions = CurrentLoginSessions();
    const LoginSession* s = sessions.Find(SessionId);
    if (!s) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
    sec::UnixUser account;
    if (!s->hasUser || !AccountOf(*s, &account)) return Fail(ERROR_NO_TOKEN);
    TokenCredentials c;
    c.uid = account.uid;
    c.gid = account.gid;
    c.groups = sec::UnixGroupsOf(account);
    c.sessionId = s->id;
    *phToken = sec::NewTokenHandle(sec::MakeToken(c, TokenPrimary, SecurityImpersonation, nullptr), TOKEN_ALL_ACCESS);
    return TRUE;
}
