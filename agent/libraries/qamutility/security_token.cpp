/*
 * Wraps a token handle that is closed on reset or destruction, and answers questions about a
 * token: elevation, session, user SID and whether that user is the local system account. Callers
 * open a token into a Token through Receive, which first closes any handle held before, and then
 * pass its handle to the query functions. GetTokenUserSid copies the SID out of a temporary buffer
 * into a LocalAlloc block that the Sid then frees.
 */
#include "qamutility/security_token.h"

#include <vector>

#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"

namespace Security {

namespace {

// The information of one class, or empty with the last error set.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // A first call with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and to report
    // the size needed.
    if (GetTokenInformation(token, kind, nullptr, 0, &size)) {
        // A class that needs a buffer cannot succeed without one.
        SetLastError(ERROR_INTERNAL_ERROR);
        return {};
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
    return buffer;
}

}  // namespace

Token& Token::operator=(Token&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
}

void Token::Reset(HANDLE handle) {
    if (m_handle && m_handle != handle) {
        // Closing is kept from overwriting the last error, so a caller that resets after a failure
        // can still read why it failed.
        DWORD error = GetLastError();
        CloseHandle(m_handle);
        SetLastError(error);
    }
    m_handle = handle;
}

HANDLE Token::Detach() {
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
}

PHANDLE Token::Receive() {
    Reset();
    return &m_handle;
}

bool OpenCallerToken(Token& out, DWORD access) {
    // Receive runs again before the process token is opened, so the slot starts empty. A thread
    // token, opened as the process itself, wins over the process token.
    return OpenThreadToken(GetCurrentThread(), access, TRUE, out.Receive()) ||
           OpenProcessToken(GetCurrentProcess(), access, out.Receive());
}

bool IsTokenElevated(HANDLE token) {
    if (!token) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

DWORD GetTokenSessionId(HANDLE token) {
    DWORD session = 0, size = 0;
    // On failure the error is logged at trace level and restored, and 0 is returned; only the last
    // error tells this apart from session 0.
    if (GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) return session;
    const DWORD error = GetLastError();
    LogMessage(LOG_SEVERITY_TRACE, u"Token", u"GetTokenInformation () failed: %ls (%ld)", GetErrorText(error, 0, 1033),
               error);
    SetLastError(error);
    return 0;
}

bool GetTokenUserSid(HANDLE token, Sid& out) {
    out.Reset();
    std::vector<BYTE> user = TokenInformation(token, TokenUser);
    if (user.empty()) return false;
    // The SID points into the vector, which is freed on return, so it is copied into memory the
    // Sid owns.
    PSID source = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD length = GetSidLengthRequired(*GetSidSubAuthorityCount(source));
    PSID copy = LocalAlloc(LPTR, length);
    if (!copy) return false;
    if (!CopySid(length, copy, source)) {
        DWORD error = GetLastError();
        LocalFree(copy);
        SetLastError(error);
        return false;
    }
    out.Reset(copy, Sid::Release::LocalFree);
    return true;
}

bool IsLocalSystemToken(HANDLE token) {
    Sid sid;
    return GetTokenUserSid(token, sid) && IsLocalSystemSid(sid.Get());
}

bool IsLocalSystem() {
    Token token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    return IsLocalSystemToken(token.Get());
}

bool EnablePrivilege(LPCWSTR name, bool enable) {
    Token token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Receive())) return false;
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid)) return false;
    change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(token.Get(), FALSE, &change, sizeof change, nullptr, nullptr)) return false;
    // AdjustTokenPrivileges also succeeds when the privilege is not held, setting
    // ERROR_NOT_ALL_ASSIGNED, so only ERROR_SUCCESS means the change took effect.
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace Security
