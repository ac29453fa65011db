// User profiles: loading one opens a PAM session for the token's user, which lasts until the
// profile is unloaded (or its handle closed).
#include <unistd.h>

#include "core/kernel_object.h"
#include "files/file_errors.h"
#include "security/accounts.h"
#include "security/pam_session.h"
#include "security/token_object.h"

using namespace hl;
using namespace hl::sec;

namespace {

class ProfileObject : public KernelObject {
public:
    explicit ProfileObject(std::shared_ptr<PamSession> session) : session_(std::move(session)) {}
    ~ProfileObject() override { session_->CloseSession(); }

private:
    std::shared_ptr<PamSession> session_;
};

}  // namespace

BOOL LoadUserProfileW(HANDLE hToken, LPPROFILEINFOW lpProfileInfo) {
    if (!lpProfileInfo || lpProfileInfo->dwSize != sizeof(PROFILEINFOW) || !lpProfileInfo->lpUserName)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Token> token = TokenFromHandle(hToken, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE);
    if (!token) return FALSE;
    // Opening sessions for other users is an administrator's business: the calling thread's
    // identity decides, as the caller's token does on Windows.
    if (geteuid() != 0) return FailWith(ERROR_ACCESS_DENIED);
    UnixUser user;
    if (!UnixUserByUid(token->credentials.uid, &user)) return FailWith(ERROR_NONE_MAPPED);

    // The logon's own PAM transaction carries the session when it has none open yet; a further
    // profile of the same logon gets a transaction of its own.
    std::shared_ptr<PamSession> session = token->logon;
    DWORD error = session ? session->OpenSession() : ERROR_BUSY;
    if (error == ERROR_BUSY) {
        if ((error = PamSession::ForUser(PamSession::kService, user.name, &session))) return FailWith(error);
        error = session->OpenSession();
    }
    if (error) return FailWith(error);
    lpProfileInfo->hProfile = InsertHandle(std::make_shared<ProfileObject>(std::move(session)));
    return TRUE;
}

BOOL UnloadUserProfile(HANDLE hToken, HANDLE hProfile) {
    if (!TokenFromHandle(hToken, 0)) return FALSE;
    if (!LookupHandleAs<ProfileObject>(hProfile)) return FailWith(ERROR_INVALID_HANDLE);
    RemoveHandle(hProfile);  // the object closes the session as it goes
    return TRUE;
}
