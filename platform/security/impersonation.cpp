// Impersonation: the calling thread's own credentials, set with the raw system calls. glibc's
// setresuid, setresgid and setgroups change every thread of the process (they broadcast the
// change), which would let one task's user leak into every other thread of the agent.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hl/errno_map.h"
#include "hl/faults.h"
#include "security/token_object.h"

namespace hl {

namespace {

TokenCredentials CaptureProcessCredentials() {
    TokenCredentials c;
    c.uid = geteuid();
    c.gid = getegid();
    int n = getgroups(0, nullptr);
    if (n > 0) {
        c.groups.resize(n);
        n = getgroups(n, c.groups.data());
        c.groups.resize(n > 0 ? n : 0);
    }
    return c;
}

// Taken when the library loads, before any thread of the process can impersonate.
const TokenCredentials& LoadTimeCredentials() {
    static const TokenCredentials credentials = CaptureProcessCredentials();
    return credentials;
}
[[maybe_unused]] const TokenCredentials& g_captureAtLoad = LoadTimeCredentials();

thread_local std::shared_ptr<sec::Token> t_impersonation;

// Gives the calling thread uid, gid and groups; real and saved ids stay the process's, so the
// thread can always return. Each call is skipped when it would change nothing, so a process that
// is not root may still "impersonate" its own credentials.
bool SetThreadCredentials(const TokenCredentials& c) {
    const TokenCredentials& self = LoadTimeCredentials();
    // Back to the process's identity first: only there may the thread change its groups.
    if (geteuid() != self.uid && syscall(SYS_setresuid, -1, self.uid, -1) != 0) return false;
    if (ThreadGroups() != c.groups && syscall(SYS_setgroups, c.groups.size(), c.groups.data()) != 0) return false;
    if (getegid() != c.gid && syscall(SYS_setresgid, -1, c.gid, -1) != 0) return false;
    if (geteuid() != c.uid && syscall(SYS_setresuid, -1, c.uid, -1) != 0) return false;
    return true;
}

}  // namespace

TokenCredentials ProcessCredentials() { return LoadTimeCredentials(); }

std::vector<gid_t> ThreadGroups() {
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? n : 0);
    if (n > 0) groups.resize(std::max(getgroups(n, groups.data()), 0));
    return groups;
}

// An invalid id changes nothing and returns the current one. Only the file-system ids move, so the
// thread's effective ids, and with them its impersonation, stay as they are; an impersonating
// thread may take the process's ids because its real ids are still the process's.
ProcessFileIdentity::ProcessFileIdentity()
    : savedUid_(static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)))),
      savedGid_(static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1)))) {
    const TokenCredentials& self = LoadTimeCredentials();
    if (savedGid_ != self.gid) syscall(SYS_setfsgid, self.gid);
    if (savedUid_ != self.uid) syscall(SYS_setfsuid, self.uid);
}

ProcessFileIdentity::~ProcessFileIdentity() {
    syscall(SYS_setfsuid, savedUid_);
    syscall(SYS_setfsgid, savedGid_);
}

bool GetTokenCredentials(HANDLE token, TokenCredentials* out) {
    std::shared_ptr<sec::Token> t = sec::TokenFromHandle(token, 0);
    if (!t) return false;
    std::lock_guard<std::mutex> g(t->lock);
    *out = t->credentials;
    return true;
}

bool GetThreadImpersonation(TokenCredentials* out) {
    if (!t_impersonation) return false;
    std::lock_guard<std::mutex> g(t_impersonation->lock);
    *out = t_impersonation->credentials;
    return true;
}

namespace sec {
std::shared_ptr<Token> ThreadToken() { return t_impersonation; }

ProcessCredentialsScope::ProcessCredentialsScope() {
    const TokenCredentials& self = LoadTimeCredentials();
    own_.uid = geteuid();
    own_.gid = getegid();
    own_.groups = ThreadGroups();
    fsuid_ = static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
    fsgid_ = static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
    if (own_.uid == self.uid && own_.gid == self.gid && own_.groups == self.groups && fsuid_ == self.uid &&
        fsgid_ == self.gid)
        return;
    changed_ = true;
    if (SetThreadCredentials(self)) {
        syscall(SYS_setfsuid, self.uid);
        syscall(SYS_setfsgid, self.gid);
        return;
    }
    int err = errno;
    held_ = false;
    Restore();
    errno = err;
}

ProcessCredentialsScope::~ProcessCredentialsScope() {
    if (changed_ && held_) Restore();
}

void ProcessCredentialsScope::Restore() {
    // Going on as the process where the code believes it acts as a user would do the user's work
    // with root's rights; a thread that cannot return ends the process instead. Returning to ids
    // the thread held a moment ago fails only when the kernel is out of memory.
    if (!SetThreadCredentials(own_)) {
        std::fprintf(stderr, "hearthline: a thread could not return to the credentials it impersonates (errno %d)\n",
                     errno);
        std::abort();
    }
    syscall(SYS_setfsuid, fsuid_);
    syscall(SYS_setfsgid, fsgid_);
}

}  // namespace sec

}  // namespace hl

using namespace hl;

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    uint32_t fault;
    if (TakeFault("ImpersonateLoggedOnUser", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    auto handle = LookupHandleAs<sec::TokenHandle>(hToken);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const ACCESS_MASK needed =
        TOKEN_QUERY | (handle->token->type == TokenPrimary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
    if ((handle->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The thread holds an impersonation copy, as Windows makes one from a primary token.
    std::shared_ptr<sec::Token> token = sec::CopyToken(*handle->token, TokenImpersonation, SecurityImpersonation);
    if (!SetThreadCredentials(token->credentials)) {
        int err = errno;
        // Whatever was changed goes back to what the thread had.
        SetThreadCredentials(t_impersonation ? t_impersonation->credentials : LoadTimeCredentials());
        SetLastErrorFromErrno(err);
        return FALSE;
    }
    t_impersonation = std::move(token);
    return TRUE;
}

BOOL RevertToSelf(void) {
    if (!SetThreadCredentials(LoadTimeCredentials())) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    t_impersonation.reset();
    return TRUE;
}
