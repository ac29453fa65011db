// Tokens for the other areas of the layer: the process area starts a process with the credentials
// of a token (CreateProcessAsUserW) or of the creating thread. Code above the layer uses the Win32
// token calls instead.
#pragma once

#include <sys/types.h>

#include <vector>

#include "win32/types.h"

namespace hl {

struct TokenCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    DWORD sessionId = 0;
};

// The credentials a token handle carries; false with ERROR_INVALID_HANDLE when h is no token.
bool GetTokenCredentials(HANDLE token, TokenCredentials* out);
// The calling thread's impersonation credentials; false when the thread does not impersonate.
bool GetThreadImpersonation(TokenCredentials* out);
// The process's own credentials: what RevertToSelf restores and what a process created while its
// creator impersonates gets.
TokenCredentials ProcessCredentials();
// The calling thread's supplementary groups.
std::vector<gid_t> ThreadGroups();

// While it lives, the calling thread makes, opens and removes files as the process's own user,
// even when it impersonates: files that belong to the process, not to the task a thread serves.
// The thread's file-system ids come back as they were.
class ProcessFileIdentity {
public:
    ProcessFileIdentity();
    ~ProcessFileIdentity();
    ProcessFileIdentity(const ProcessFileIdentity&) = delete;
    ProcessFileIdentity& operator=(const ProcessFileIdentity&) = delete;

private:
    uid_t savedUid_;
    gid_t savedGid_;
};

}  // namespace hl
