// Tokens as kernel objects: a token is a set of credentials with the Windows token's state (type,
// impersonation level, session, privileges); each handle to it carries its own access mask.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "core/kernel_object.h"
#include "hl/token.h"
#include "win32/security.h"

namespace hl::sec {

class PamSession;

struct Token {
    TokenCredentials credentials;
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation;
    // The PAM handle of the logon that made the token (LogonUserW); shared by its duplicates, as
    // Windows duplicates share their logon session.
    std::shared_ptr<PamSession> logon;

    std::mutex lock;  // guards sessionId and privileges: the process token is shared
    // Held privileges by LUID, with their SE_PRIVILEGE_* attributes. A root token holds every
    // privilege, another none.
    std::map<DWORD, DWORD> privileges;
};

class TokenHandle : public KernelObject {
public:
    TokenHandle(std::shared_ptr<Token> token, ACCESS_MASK access) : token(std::move(token)), access(access) {}
    const std::shared_ptr<Token> token;
    const ACCESS_MASK access;
};

// A token with the privileges its credentials hold.
std::shared_ptr<Token> MakeToken(const TokenCredentials& credentials, TOKEN_TYPE type,
                                 SECURITY_IMPERSONATION_LEVEL level, std::shared_ptr<PamSession> logon);
// A copy with its own state, for DuplicateTokenEx.
std::shared_ptr<Token> CopyToken(Token& source, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level);
// The process token: one object for the life of the process, whatever handle reaches it.
std::shared_ptr<Token> ProcessToken();
// Generic rights and MAXIMUM_ALLOWED as the token rights they stand for.
ACCESS_MASK MapTokenAccess(ACCESS_MASK access);
HANDLE NewTokenHandle(std::shared_ptr<Token> token, ACCESS_MASK access);
// The token behind a handle whose access includes `needed`; null with ERROR_INVALID_HANDLE or
// ERROR_ACCESS_DENIED in the last error.
std::shared_ptr<Token> TokenFromHandle(HANDLE h, ACCESS_MASK needed);
// The calling thread's impersonation token, or null.
std::shared_ptr<Token> ThreadToken();

// While it lives, the calling thread holds the process's own credentials (file-system ids
// included), whatever it impersonates; it returns to its own when it goes. For the moment a thread
// is made: Linux gives a new thread a copy of its creator's credentials. held() is false, with
// errno, when the thread could not step back; it then still has its own.
class ProcessCredentialsScope {
public:
    ProcessCredentialsScope();
    ~ProcessCredentialsScope();
    ProcessCredentialsScope(const ProcessCredentialsScope&) = delete;
    ProcessCredentialsScope& operator=(const ProcessCredentialsScope&) = delete;
    bool held() const { return held_; }

private:
    void Restore();
    bool changed_ = false;
    bool held_ = true;
    TokenCredentials own_;
    uid_t fsuid_ = 0;
    gid_t fsgid_ = 0;
};

}  // namespace hl::sec
