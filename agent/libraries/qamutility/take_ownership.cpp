// Taking ownership of a file for the caller's user.
#include "qamutility/security_descriptors.h"
#include "qamutility/security_token.h"

namespace qam {

namespace {

// The user of the thread's token (opened as itself, then as the thread), else of the process token.
bool CallerSid(Security::Sid& out) {
    Security::Token thread;
    if ((OpenThreadToken(GetCurrentThread(), MAXIMUM_ALLOWED, TRUE, thread.Receive()) ||
         OpenThreadToken(GetCurrentThread(), MAXIMUM_ALLOWED, FALSE, thread.Receive())) &&
        Security::GetTokenUserSid(thread.Get(), out))
        return true;
    Security::Token process;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, process.Receive()) &&
           Security::GetTokenUserSid(process.Get(), out);
}

}  // namespace

bool TakeOwnership(LPCWSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    if (!Security::EnablePrivilege(SE_TAKE_OWNERSHIP_NAME, true) && GetLastError() != ERROR_SUCCESS) return false;
    Security::Sid owner;
    DWORD error;
    if (!CallerSid(owner)) {
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = 0xFFFFFFFF;
    } else {
        error = SetNamedSecurityInfoW(const_cast<LPWSTR>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner.Get(),
                                      nullptr, nullptr, nullptr);
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace qam
