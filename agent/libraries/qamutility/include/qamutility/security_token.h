// Tokens as the utility library holds and asks them: the owning wrapper, copies with the elevation
// a launch needs, and the token queries. Never throws; failures leave the reason in the last error.
#pragma once

#include "qamutility/security_sid.h"
#include "win32/security.h"

namespace Security {

// One token handle, closed when replaced or destroyed; closing keeps the thread's last error.
class Token {
public:
    Token() = default;
    explicit Token(HANDLE handle) : m_handle(handle) {}
    ~Token() { Reset(); }
    Token(Token&& other) noexcept : m_handle(other.Detach()) {}
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void Reset(HANDLE handle = nullptr);
    HANDLE Detach();
    // Closes what is held and gives the slot to a call that returns a handle.
    PHANDLE Receive();

    // A primary copy of `source` into `out` (whatever `out` held is closed first); elevated when
    // asked and the source has a linked elevated token. Trace records under "Security". The result
    // is whether `out` holds a token.
    static bool CopyToken(Token& out, HANDLE source, bool needElevated);

private:
    HANDLE m_handle = nullptr;
};

// The token the calling thread acts with: its impersonation token (opened as self), else the process
// token. Whatever `out` held is closed first; false with the last error when neither opens.
bool OpenCallerToken(Token& out, DWORD access);
// TokenElevation reports elevation; a null token is not elevated.
bool IsTokenElevated(HANDLE token);
// TokenSessionId; 0 after a trace record (source "Token") when it cannot be read.
DWORD GetTokenSessionId(HANDLE token);
// The token's user, copied into a SID of its own (released with LocalFree).
bool GetTokenUserSid(HANDLE token, Sid& out);
bool IsLocalSystemToken(HANDLE token);
// The own process runs as LocalSystem.
bool IsLocalSystem();
// Enables or disables a privilege in the own process token; true only when the adjustment reports
// no error at all (a privilege the token does not hold gives ERROR_NOT_ALL_ASSIGNED).
bool EnablePrivilege(LPCWSTR name, bool enable);

}  // namespace Security
