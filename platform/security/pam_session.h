// One PAM transaction for one user: authentication and account checks for a logon, then the
// session a loaded user profile keeps open, and the environment PAM gives it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/types.h"

struct pam_handle;

namespace hl::sec {

class PamSession {
public:
    // The library's own service, installed as /etc/pam.d/hearthline.
    static constexpr char kService[] = "hearthline";

    // Authenticates the user with the password and checks the account (expiry, access rules).
    // Returns ERROR_SUCCESS or the Win32 code for what PAM reported: ERROR_LOGON_FAILURE for a wrong
    // password or an unknown user, ERROR_ACCOUNT_EXPIRED, ERROR_PASSWORD_EXPIRED,
    // ERROR_ACCOUNT_RESTRICTION (also for an empty password, which is never offered to PAM), and
    // ERROR_NO_SUCH_PACKAGE when the service has no file of its own. The transaction that saw the
    // password ends before this returns; *out is a fresh one for the user's sessions.
    static DWORD Logon(const char* service, const std::string& user, const std::string& password,
                       std::shared_ptr<PamSession>* out);
    // A transaction without authentication, for opening a session for a user root already knows.
    static DWORD ForUser(const char* service, const std::string& user, std::shared_ptr<PamSession>* out);

    ~PamSession();
    PamSession(const PamSession&) = delete;
    PamSession& operator=(const PamSession&) = delete;

    // Opens the session: ERROR_SUCCESS, ERROR_BUSY when one is open on this transaction already,
    // or the Win32 code for PAM's refusal.
    DWORD OpenSession();
    void CloseSession();
    // "NAME=value" entries PAM's modules set for the session.
    std::vector<std::string> Environment();

private:
    explicit PamSession(pam_handle* handle) : handle_(handle) {}
    pam_handle* handle_;
    std::mutex lock_;
    bool sessionOpen_ = false;
};

}  // namespace hl::sec
