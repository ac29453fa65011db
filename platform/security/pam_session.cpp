#include "security/pam_session.h"

#include <security/pam_appl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/security.h"

namespace hl::sec {

namespace {

// The password lives only for the conversation of one pam_authenticate call.
struct Conversation {
    const std::string* user = nullptr;
    const std::string* password = nullptr;
};

int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    auto* conversation = static_cast<Conversation*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const std::string* answer = nullptr;
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) answer = conversation->password;
        else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = conversation->user;
        if (!answer) continue;  // information and error texts need no answer
        replies[i].resp = strdup(answer->c_str());
        if (!replies[i].resp) {
            for (int j = 0; j < i; ++j) {
                if (replies[j].resp) {
                    explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                    std::free(replies[j].resp);
                }
            }
            std::free(replies);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// Windows tells an expired account (1793) from an expired password (1330). PAM reports the first
// as PAM_ACCT_EXPIRED and a password that has aged out or that an administrator expired as
// PAM_NEW_AUTHTOK_REQD (PAM_AUTHTOK_EXPIRED from older modules), which all read as 1330 here.
DWORD LogonError(int pamResult) {
    switch (pamResult) {
        case PAM_SUCCESS: return ERROR_SUCCESS;
        case PAM_ACCT_EXPIRED: return ERROR_ACCOUNT_EXPIRED;
        case PAM_NEW_AUTHTOK_REQD:
        case PAM_AUTHTOK_EXPIRED: return ERROR_PASSWORD_EXPIRED;
        case PAM_PERM_DENIED: return ERROR_ACCOUNT_RESTRICTION;
        case PAM_BUF_ERR: return ERROR_NOT_ENOUGH_MEMORY;
        // Unknown users read like wrong passwords, so a logon never tells which accounts exist.
        default: return ERROR_LOGON_FAILURE;
    }
}

// Linux-PAM reads a service's file from /etc/pam.d, then from the vendor folder, and runs the
// "other" service's rules when neither has one: a logon would then be checked by rules nobody
// chose for it. So a service without its own file is refused here.
bool ServiceInstalled(const char* service) {
    for (const char* folder : {"/etc/pam.d/", "/usr/lib/pam.d/"}) {
        struct stat st;
        if (stat((std::string(folder) + service).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

DWORD Start(const char* service, const std::string& user, Conversation* conversation, pam_handle_t** handle) {
    *handle = nullptr;
    if (!ServiceInstalled(service)) {
        syslog(LOG_AUTHPRIV | LOG_ERR,
               "hearthline: logon of %s refused: the PAM service \"%s\" has no file of its own in "
               "/etc/pam.d, and the \"other\" service is not used in its place",
               user.c_str(), service);
        return ERROR_NO_SUCH_PACKAGE;
    }
    pam_conv conv{Converse, conversation};
    int rc = pam_start(service, user.c_str(), &conv, handle);
    if (rc != PAM_SUCCESS) {
        if (*handle) pam_end(*handle, rc);
        *handle = nullptr;
        return rc == PAM_BUF_ERR ? ERROR_NOT_ENOUGH_MEMORY : ERROR_LOGON_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Sessions and credentials opened later need no conversation; the one given to pam_start points
// at the logon's stack frame, so it is replaced by one that answers nothing.
void Detach(pam_handle_t* handle) {
    static Conversation silent;
    pam_conv conv{Converse, &silent};
    pam_set_item(handle, PAM_CONV, &conv);
}

}  // namespace

DWORD PamSession::Logon(const char* service, const std::string& user, const std::string& password,
                        std::shared_ptr<PamSession>* out) {
    // As Windows refuses blank passwords to every logon but one at the console.
    if (password.empty()) return ERROR_ACCOUNT_RESTRICTION;
    Conversation conversation{&user, &password};
    pam_handle_t* handle = nullptr;
    if (DWORD error = Start(service, user, &conversation, &handle)) return error;
    int rc = pam_authenticate(handle, PAM_SILENT);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT);
    // pam_authenticate wipes its own copy (PAM_AUTHTOK), but a module may keep one as its data for
    // the session to come (keyring modules do), and only pam_end releases that. So the
    // transaction that saw the password ends here, and sessions get one that never did.
    pam_end(handle, rc);
    if (rc != PAM_SUCCESS) return LogonError(rc);
    return ForUser(service, user, out);
}

DWORD PamSession::ForUser(const char* service, const std::string& user, std::shared_ptr<PamSession>* out) {
    pam_handle_t* handle = nullptr;
    Conversation conversation;
    if (DWORD error = Start(service, user, &conversation, &handle)) return error;
    Detach(handle);
    out->reset(new PamSession(handle));
    return ERROR_SUCCESS;
}

PamSession::~PamSession() {
    CloseSession();
    pam_end(handle_, PAM_SUCCESS);
}

DWORD PamSession::OpenSession() {
    std::lock_guard<std::mutex> g(lock_);
    if (sessionOpen_) return ERROR_BUSY;
    // No pam_setcred: credential modules (pam_cap, pam_group) change the calling process, which
    // here is the agent, not a process that becomes the user. Processes started as the user get
    // the token's credentials from the process area instead.
    int rc = pam_open_session(handle_, PAM_SILENT);
    if (rc != PAM_SUCCESS) return rc == PAM_PERM_DENIED ? ERROR_ACCESS_DENIED : ERROR_ACCOUNT_RESTRICTION;
    sessionOpen_ = true;
    return ERROR_SUCCESS;
}

void PamSession::CloseSession() {
    std::lock_guard<std::mutex> g(lock_);
    if (!sessionOpen_) return;
    pam_close_session(handle_, PAM_SILENT);
    sessionOpen_ = false;
}

std::vector<std::string> PamSession::Environment() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    char** list = pam_getenvlist(handle_);
    if (!list) return out;
    for (char** p = list; *p; ++p) {
        out.emplace_back(*p);
        std::free(*p);
    }
    std::free(list);
    return out;
}

}  // namespace hl::sec
