// CZvrWin32Impersonation: gets the token of the user a task runs as (the interactive user, or a named
// user logged on with its password) and makes the calling thread impersonate it. The launcher of
// processes derives from it and starts them under the token it holds. Failures of the public
// operations raise CZvrWin32ImpersonationException; the rest degrades with a warning in the log.
#pragma once

#include "ZvrString.h"
#include "qamutility/security_token.h"
#include "win32/security.h"

class CZvrWin32Impersonation {
public:
    CZvrWin32Impersonation();
    CZvrWin32Impersonation(const CZvrWin32Impersonation&) = delete;
    CZvrWin32Impersonation& operator=(const CZvrWin32Impersonation&) = delete;
    // Closes the token, unloads the profile and reverts the thread (unless told not to).
    virtual ~CZvrWin32Impersonation();

    void ImpersonateInteractiveUser(BOOL loadProfile);
    // `user` is "DOMAIN\account"; a domain of "." is this computer.
    void ImpersonateUser(const CZvrString& user, const CZvrString& password, BOOL loadProfile);
    // 0 on success, else the system error of the logon.
    DWORD LogonUserBatchAndGrantAccessToDesktop(const CZvrString& user, const CZvrString& password, BOOL loadProfile);
    void Reimpersonate();
    void GetUserSidString(CZvrString& sidText);
    BOOL IsImpersonating() const { return m_impersonating; }
    void Revert();

protected:
    // The own process token (TOKEN_ALL_ACCESS), or null after a warning.
    static HANDLE OpenOwnProcessToken();
    // A primary copy of the own process token moved into `sessionId`, or null after a warning.
    static HANDLE GetOwnTokenForSession(DWORD sessionId);

    // Reverts first; impersonating is the result of ImpersonateLoggedOnUser.
    BOOL Impersonate(HANDLE token);
    BOOL RevertImpersonation();

    // Whether the destructor reverts the thread.
    BOOL m_revertOnDestruction = TRUE;
    BOOL m_impersonating = FALSE;

    // The user's primary token.
    Security::Token m_token;

private:
    DWORD LogonUser(const CZvrString& user, const CZvrString& password, DWORD logonType, DWORD provider);
    // Fills `sid` with the account's SID; false, leaving it empty, after a warning.
    static bool LookupAccountSid(const CZvrString& user, Security::Sid& sid);
    // The command that lets the user reach the desktop of the session, or empty after a warning.
    static CZvrString DesktopAccessCommand(const CZvrString& userSid);
    static BOOL RunAndWait(HANDLE token, LPCWSTR commandLine, DWORD timeoutMs, LPCWSTR name);
    static BOOL GrantAccessToWindowStationAndDesktop(PSID sid, LPCWSTR windowStation);
    BOOL LoadUserProfile(HANDLE token);
    void UnloadUserProfile();

    // The loaded profile and the token it was loaded for (borrowed).
    HANDLE m_profileToken = nullptr;
    PROFILEINFOW m_profile{};
};
