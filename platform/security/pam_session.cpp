#include "security/pam_session.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

DWORD LogonError(int pamResult) {
    switch (pamResult) {
        case PAM_SUCCESS: return ERROR_SUCCESS;
        case PAM_ACCT_EXPIRED: return ERROR_ACCOUNT_EXPIRED;
        case PAM_NEW_AUTHTOK_REQD: return ERROR_PASSWORD_MUST_CHANGE;
        case PAM_PERM_DENIED: return ERROR_ACCOUNT_RESTRICTION;
        case PAM_BUF_ERR: return ERROR_NOT_ENOUGH_MEMORY;
        // Unknown users read like wrong passwords, so a logon never tells which accounts exist.
        default: return ERROR_LOGON_FAILURE;
    }
}

DWORD Start(const std::string& user, Conversation* conversation, pam_handle_t** handle) {
    pam_conv conv{Converse, conversation};
    int rc = pam_start(PamSession::ServiceName(), user.c_str(), &conv, handle);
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

const char* PamSession::ServiceName() { return access("/etc/pam.d/hearthline", R_OK) == 0 ? "hearthline" : "other"; }

DWORD PamSession::Logon(const std::string& user, const std::string& password, std::shared_ptr<PamSession>* out) {
    Conversation conversation{&user, &password};
    pam_handle_t* handle = nullptr;
    if (DWORD error = Start(user, &conversation, &handle)) return error;
    int rc = pam_authenticate(handle, PAM_SILENT);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT);
    Detach(handle);
    if (rc != PAM_SUCCESS) {
        pam_end(handle, rc);
        return LogonError(rc);
    }
    out->reset(new PamSession(handle));
    return ERROR_SUCCESS;
}

DWORD PamSession::ForUser(const std::string& user, std::shared_ptr<PamSession>* out) {
    pam_handle_t* handle = nullptr;
    Conversation conversation;
    if (DWORD error = Start(user, &conversation, &handle)) return error;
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
