/*
 * Creates tokens, copies them, keeps the single process token, and wraps tokens in handles whose
 * access is normalized on creation and checked on lookup. Every handle to a token shares the same
 * Token object, so all of them see one set of privileges.
 */
#include "security/token_object.h"

#include <unistd.h>

#include "security/privileges.h"

namespace hl::sec {

std::shared_ptr<Token> MakeToken(const TokenCredentials& credentials, TOKEN_TYPE type,
                                 SECURITY_IMPERSONATION_LEVEL level, std::shared_ptr<PamSession> logon) {
    auto token = std::make_shared<Token>();
    token->credentials = credentials;
    token->type = type;
    token->level = level;
    token->logon = std::move(logon);
    // Only uid 0 gets privileges: every listed one, enabled by default when flagged for the local
    // system, otherwise held but disabled (0).
    if (credentials.uid == 0) {
        for (const Privilege& p : Privileges()) {
            token->privileges[p.luid] =
                p.enabledForLocalSystem ? SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT : 0;
        }
    }
    return token;
}

std::shared_ptr<Token> CopyToken(Token& source, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level) {
    auto token = std::make_shared<Token>();
    token->type = type;
    token->level = level;
    token->logon = source.logon;
    // The source's lock covers only the copied credentials and privileges; the copy is new and
    // needs none.
    std::lock_guard<std::mutex> g(source.lock);
    token->credentials = source.credentials;
    token->privileges = source.privileges;
    return token;
}

std::shared_ptr<Token> ProcessToken() {
    // Built once, on first use, from the process credentials; later calls return the same object.
    static const std::shared_ptr<Token> token = MakeToken(ProcessCredentials(), TokenPrimary, SecurityImpersonation, nullptr);
    return token;
}

ACCESS_MASK MapTokenAccess(ACCESS_MASK access) {
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= TOKEN_ALL_ACCESS;
    if (access & GENERIC_READ) access |= TOKEN_READ;
    if (access & GENERIC_WRITE) access |= TOKEN_WRITE;
    if (access & GENERIC_EXECUTE) access |= TOKEN_EXECUTE;
    // Bits outside TOKEN_ALL_ACCESS, generic ones included, are dropped. Example: GENERIC_READ
    // alone becomes exactly TOKEN_READ.
    return access & TOKEN_ALL_ACCESS;
}

HANDLE NewTokenHandle(std::shared_ptr<Token> token, ACCESS_MASK access) {
    return InsertHandle(std::make_shared<TokenHandle>(std::move(token), MapTokenAccess(access)));
}

std::shared_ptr<Token> TokenFromHandle(HANDLE h, ACCESS_MASK needed) {
    auto handle = LookupHandleAs<TokenHandle>(h);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Every needed bit must be present; a needed mask of 0 accepts any token handle.
    if ((handle->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return handle->token;
}

}  // namespace hl::sec
