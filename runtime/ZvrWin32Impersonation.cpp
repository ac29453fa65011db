/*
 * Gives the calling thread the identity of a Windows user: either the one logged on interactively,
 * or one named with a password. The user's token stays in m_token for re-impersonation and SID
 * lookup. Public operations run inside ZvrBoundary and fail by throwing
 * CZvrWin32ImpersonationException through Raise, while the helpers return Win32 errors or BOOLs
 * and leave the error as the thread's last error. A password logon is a batch logon, retried once
 * with the batch right granted for just that attempt. Before impersonating, the user gets the
 * interactive desktop, either through a helper run in another session or by editing the window
 * objects' access lists.
 */
#include "ZvrWin32Impersonation.h"

#include <utility>
#include <vector>

#include "ZvrBoundary.h"
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/file_utils.h"
#include "qamutility/os_version.h"
#include "qamutility/sessions.h"
#include "qamutility/wipe.h"
#include "win32/lsa.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

constexpr LPCWSTR kClassName = u"CZvrWin32Impersonation";
constexpr LPCWSTR kSource = u"CZvrWin32Impersonation::Impersonate";
// Capacity, in characters, of each of the name and domain buffers LoadUserProfile passes to
// LookupAccountSidW; a longer name makes that lookup fail and no profile is loaded.
constexpr DWORD kNameChars = 300;
// The desktop helper gets ten seconds; after that it is terminated and access is granted through
// the access lists instead.
constexpr DWORD kDesktopProgramTimeoutMs = 10000;
// Access masks that GrantAccessToWindowStationAndDesktop adds for the user to the window station
// and to the desktop.
constexpr DWORD kWindowStationAccess = 0xF037F;
constexpr DWORD kDesktopAccess = 0xF01FF;

std::u16string ErrorText(DWORD error) { return GetErrorText(error, 0, 1033); }

// A warning with the error's text and code; the error stays the thread's last error.
void Warn(LPCWSTR format, DWORD error) {
    LogMessage(LOG_SEVERITY_WARNING, kSource, format, ErrorText(error), error);
    SetLastError(error);
}

// LogErrorMessage takes the code itself, and the code is then restored as the last error for the
// caller.
void WarnLookupFailed(DWORD error) {
    LogErrorMessage(LOG_SEVERITY_WARNING, kSource, error, u"LookupAccountName failed");
    SetLastError(error);
}

// Thrown by pointer, as the exception family requires; the enclosing ZvrBoundary re-throws it with
// the operation added to its trail.
[[noreturn]] void Raise(LPCWSTR message, int line, DWORD error) {
    throw new CZvrWin32ImpersonationException(message, line, error);
}

// A local allocation that goes on every way out.
struct LocalBlock {
    HLOCAL block = nullptr;
    ~LocalBlock() {
        if (block) LocalFree(block);
    }
};

// Closes the LSA policy handle on every way out of ImpersonateUser, including throws from Raise.
struct PolicyHandle {
    LSA_HANDLE handle = nullptr;
    ~PolicyHandle() {
        if (handle) LsaClose(handle);
    }
};

// Adds an allow entry for the SID to a window object's access list, unless one with exactly this
// mask is there already.
BOOL AddAccessEntry(HANDLE object, PSID sid, DWORD mask) {
    PACL dacl = nullptr;
    LocalBlock descriptor;
    std::vector<BYTE> userObjectSecurity;
    // The DACL pointer returned here points into descriptor.block, which is freed when this
    // function returns, so it is used only inside it.
    DWORD result = GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                   &descriptor.block);
    // Fallback: the first GetUserObjectSecurity call only reports the size, the second fills the
    // vector, and the DACL is taken out of the vector's bytes.
    if (result != ERROR_SUCCESS) {
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        DWORD needed = 0;
        GetUserObjectSecurity(object, &what, nullptr, 0, &needed);
        userObjectSecurity.resize(needed);
        BOOL present = FALSE, defaulted = FALSE;
        if (needed == 0 || !GetUserObjectSecurity(object, &what, userObjectSecurity.data(), needed, &needed) ||
            !GetSecurityDescriptorDacl(userObjectSecurity.data(), &present, &dacl, &defaulted))
            return FALSE;
    }
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    // If the existing entries cannot be listed, the check is skipped and the entry is added
    // anyway.
    if (GetExplicitEntriesFromAclW(dacl, &count, &entries) == ERROR_SUCCESS) {
        bool present = false;
        // A match needs the same mask, a SID trustee and an equal SID; an entry for the same SID
        // with another mask does not count, so the entry is written again.
        for (ULONG i = 0; i < count && !present; ++i)
            present = entries[i].grfAccessPermissions == mask && entries[i].Trustee.TrusteeForm == TRUSTEE_IS_SID &&
                      EqualSid(reinterpret_cast<PSID>(entries[i].Trustee.ptstrName), sid);
        if (entries) LocalFree(entries);
        if (present) return TRUE;
    }
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = mask;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    LocalBlock newAcl;
    PACL acl = nullptr;
    // SetEntriesInAclW builds a new list from the old one plus this entry; newAcl frees it whether
    // or not SetSecurityInfo succeeds.
    result = SetEntriesInAclW(1, &entry, dacl, &acl);
    newAcl.block = acl;
    if (result == ERROR_SUCCESS)
        result = SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    // The result becomes the last error so GrantAccessToWindowStationAndDesktop can carry it to
    // its caller.
    SetLastError(result);
    return result == ERROR_SUCCESS;
}

// The agent's install folder: the current key, else the one older agents wrote.
bool ReadInstallDir(std::u16string* folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        LogMessage(LOG_SEVERITY_INFORMATION, kSource, u"didnt find installDir in the 6.x key, trying the old key.");
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Marlo\\Hub Client", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            LogMessage(LOG_SEVERITY_WARNING, kSource, u"could not get installDir from the old key, the agent may not be installed.");
            return false;
        }
    }
    // Room for MAX_PATH*4 characters; RegQueryValueExW takes and returns sizes in bytes, so bytes
    // starts as the character count times sizeof(WCHAR).
    std::u16string text(MAX_PATH * 4, u'\0');
    DWORD type = 0, bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    LSTATUS status = RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    RegCloseKey(key);
    // Only string types are accepted; a REG_EXPAND_SZ value is returned as stored, unexpanded.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // Bytes become characters again, and trailing NULs are stripped because the stored value may
    // or may not include its terminator: for C:\a plus NUL, 10 bytes give 5 characters, then 4.
    text.resize(bytes / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    if (text.empty()) return false;
    *folder = std::move(text);
    return true;
}

}  // namespace

// m_profile is reused for every load, so its size is set once here for LoadUserProfileW.
CZvrWin32Impersonation::CZvrWin32Impersonation() { m_profile.dwSize = sizeof(PROFILEINFOW); }

CZvrWin32Impersonation::~CZvrWin32Impersonation() {
    // The profile goes first: unloading it needs the token it was loaded for.
    UnloadUserProfile();
    m_token.Reset();
    // When m_revertOnDestruction is not set, the thread keeps the user's identity after this
    // object is gone.
    if (m_revertOnDestruction) RevertImpersonation();
}

// Reverts any impersonation this object started before trying the new token, so a failed call
// leaves the thread as itself.
BOOL CZvrWin32Impersonation::Impersonate(HANDLE token) {
    RevertImpersonation();
    m_impersonating = ImpersonateLoggedOnUser(token);
    return m_impersonating;
}

BOOL CZvrWin32Impersonation::RevertImpersonation() {
    // Nothing is done when this object did not impersonate, so a revert never undoes impersonation
    // started elsewhere.
    if (!m_impersonating) return TRUE;
    m_impersonating = FALSE;
    return RevertToSelf();
}

void CZvrWin32Impersonation::Revert() {
    ZvrBoundary(kClassName, u"Revert", this, [&] { RevertImpersonation(); });
}

void CZvrWin32Impersonation::ImpersonateInteractiveUser(BOOL loadProfile) {
    ZvrBoundary(kClassName, u"ImpersonateInteractiveUser", this, [&] {
        // On systems before version 6.0, or outside session 0, the token is searched by the
        // interactive user's SID in the current user session. Otherwise, as in session 0, a
        // session with a user is found first and searched without a SID.
        if ((qam::IsOsOlderThan(6, 0) || TS::GetSessionId() != 0) && IsUserLoggedOn()) {
            Security::Sid sid;
            if (!GetInteractiveUserSid(sid)) Raise(u"Failed to GetInteractiveUser() ", 62, GetLastError());
            if (!FindUserProcessToken(sid.Get(), static_cast<LONG>(TS::GetCurrentUserSession()), m_token))
                Raise(u"Failed to FindUserProcessToken() ", 68, GetLastError());
        } else {
            const DWORD session = TS::GetUserSessionId();
            // 0xFFFFFFFF from TS::GetUserSessionId is taken to mean no session has a user.
            if (session == 0xFFFFFFFF) Raise(u"No logged on user found on any session", 77, ERROR_NOT_LOGGED_ON);
            if (!FindUserProcessToken(nullptr, static_cast<LONG>(session), m_token))
                Raise(u"Failed to FindUserProcessToken() ", 82, GetLastError());
        }
        if (!Impersonate(m_token.Get())) Raise(u"Failed to Impersonate() using token ", 88, GetLastError());
        // Impersonation stands whether or not the profile loads.
        if (loadProfile) LoadUserProfile(m_token.Get());
    });
}

void CZvrWin32Impersonation::ImpersonateUser(const CZvrString& user, const CZvrString& password, BOOL loadProfile) {
    ZvrBoundary(kClassName, u"ImpersonateUser", this, [&] {
        DWORD result = LogonUserBatchAndGrantAccessToDesktop(user, password, loadProfile);
        bool ok = true;
        if (result == ERROR_LOGON_TYPE_NOT_GRANTED) {
            // The account may log on as a batch job only for this one logon.
            result = ERROR_SUCCESS;
            Security::Sid sid;
            // A failed lookup leaves sid empty, so ok is false. The final Raise then falls back to
            // GetLastError, since result was reset above and the lookup's warnings set that error.
            LookupAccountSid(user, sid);
            PolicyHandle policy;
            WCHAR rightName[] = u"SeBatchLogonRight";
            // Both lengths are in bytes: the length excludes the terminating NUL and the maximum
            // includes it, so the 17 characters give 34 and 36.
            LSA_UNICODE_STRING right{static_cast<USHORT>(sizeof(rightName) - sizeof(WCHAR)), sizeof(rightName), rightName};
            // A failed policy call is warned about and leaves its error as the last error.
            auto succeeded = [](NTSTATUS status, LPCWSTR failure) {
                if (status == STATUS_SUCCESS) return true;
                Warn(failure, LsaNtStatusToWinError(status));
                return false;
            };
            LSA_OBJECT_ATTRIBUTES attributes{};
            ok = sid &&
                 succeeded(LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy.handle),
                           u"LsaOpenPolicy failed: %ls (%ld)") &&
                 succeeded(LsaAddAccountRights(policy.handle, sid.Get(), &right, 1),
                           u"LsaAddAccountRights failed: %ls (%ld)");
            if (ok) {
                // The retry runs with the right granted; its error is saved because removing the
                // right and logging may overwrite the last error.
                result = LogonUserBatchAndGrantAccessToDesktop(user, password, loadProfile);
                const DWORD logonError = GetLastError();
                // The right is removed whatever the retry's outcome, so the account holds it only
                // for this logon.
                NTSTATUS status = LsaRemoveAccountRights(policy.handle, sid.Get(), FALSE, &right, 1);
                if (status != STATUS_SUCCESS) {
                    const DWORD error = LsaNtStatusToWinError(status);
                    LogMessage(LOG_SEVERITY_ERROR, kSource, u"LsaRemoveAccountRights failed: %ls (%ld)", ErrorText(error), error);
                }
                SetLastError(logonError);
            }
        }
        // Both are needed: result can be ERROR_SUCCESS only because the first attempt's error was
        // cleared, and ok rules that case out.
        if (result == ERROR_SUCCESS && ok) {
            if (!Impersonate(m_token.Get())) Raise(u"Failed to Impersonate() using token", 494, GetLastError());
            return;
        }
        Raise(u"Failed to logon using user credentials", 491, result ? result : GetLastError());
    });
}

DWORD CZvrWin32Impersonation::LogonUser(const CZvrString& user, const CZvrString& password, DWORD logonType,
                                        DWORD provider) {
    const std::u16string& full = user.Str();
    // The last backslash splits domain from account, and a name without one, or with it first or
    // last, is refused; dom\sub\joe gives domain dom\sub and account joe.
    const size_t separator = full.rfind(u'\\');
    if (separator == std::u16string::npos || separator == 0 || separator + 1 >= full.size()) {
        SetLastError(ERROR_INVALID_ACCOUNT_NAME);
        return ERROR_INVALID_ACCOUNT_NAME;
    }
    WipedString domain, account;
    domain.Assign(full.data(), separator);
    account.Assign(full.data() + separator + 1, full.size() - separator - 1);
    // The token from an earlier logon is released before LogonUserW fills m_token, so a failed
    // logon never leaves the old token in place.
    m_token.Reset();
    if (LogonUserW(account.c_str(), domain.c_str(), password.GetString(), logonType, provider, m_token.Receive()))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // A failure with no last error still reports ERROR_LOGON_FAILURE, so callers never see zero
    // for a failed logon.
    return error ? error : ERROR_LOGON_FAILURE;
}

bool CZvrWin32Impersonation::LookupAccountSid(const CZvrString& user, Security::Sid& sid) {
    sid.Reset();
    WipedString name;
    name.Assign(user.GetString(), static_cast<size_t>(user.GetLength()));
    // A leading dot names a local account; the dot is replaced by the computer name, so .\joe on
    // PC1 becomes PC1\joe.
    if (!name.empty() && name.Str()[0] == u'.') {
        // Sixteen characters hold a NetBIOS computer name and its NUL; a longer name makes
        // GetComputerNameW fail.
        WCHAR computer[16];
        DWORD size = 16;
        if (!GetComputerNameW(computer, &size)) {
            Warn(u"GetComputerName failed: %ls (%ld)", GetLastError());
            return false;
        }
        std::u16string local = std::u16string(computer, size) + name.Str().substr(1);
        name.Assign(local.data(), local.size());
        // The temporary copy of the full name is wiped once name holds it.
        WipeString(local);
    }
    DWORD sidSize = 0, domainChars = 0;
    SID_NAME_USE use;
    // The first call, with no buffers, only reports the SID size and domain length, so
    // ERROR_INSUFFICIENT_BUFFER is the expected outcome.
    if (!LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainChars, &use) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        WarnLookupFailed(GetLastError());
        return false;
    }
    Security::Sid found(LocalAlloc(LPTR, sidSize), Security::Sid::Release::LocalFree);
    LocalBlock domain;
    // domainChars counts WCHARs, two bytes each.
    domain.block = LocalAlloc(LPTR, static_cast<SIZE_T>(domainChars) * 2);
    if (!found || !domain.block) {
        const DWORD error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        Warn(u"HeapAlloc failed: %ls (%ld)", error);
        return false;
    }
    if (!LookupAccountNameW(nullptr, name.c_str(), found.Get(), &sidSize, static_cast<LPWSTR>(domain.block), &domainChars,
                            &use)) {
        const DWORD error = GetLastError();
        WarnLookupFailed(error);
        return false;
    }
    // sid was reset at entry, so it receives a SID only here and every failure leaves it empty.
    sid = std::move(found);
    return true;
}

DWORD CZvrWin32Impersonation::LogonUserBatchAndGrantAccessToDesktop(const CZvrString& user, const CZvrString& password,
                                                                    BOOL loadProfile) {
    return ZvrBoundary(kClassName, u"LogonUserBatchAndGrantAccessToDesktop", this, [&]() -> DWORD {
        // LogonUser leaves the batch token in m_token; that token's user SID is what gets desktop
        // access.
        if (DWORD error = LogonUser(user, password, LOGON32_LOGON_BATCH, LOGON32_PROVIDER_DEFAULT)) return error;
        Security::Sid sid;
        if (!Security::GetTokenUserSid(m_token.Get(), sid)) {
            const DWORD error = GetLastError();
            return error ? error : ERROR_NO_TOKEN;
        }

        // By default the console session is the target. Where IsOsNewerThanVistaWorkstation holds,
        // the first session with a user token becomes the target, and with none no access is
        // granted.
        DWORD targetSession = WTSGetActiveConsoleSessionId();
        bool displayToConsole = true;
        if (qam::IsOsNewerThanVistaWorkstation()) {
            displayToConsole = false;
            SessionList sessions;
            while (const WTS_SESSION_INFOW* s = sessions.Next()) {
                HANDLE userToken = nullptr;
                // Only whether a user token exists matters, so it is closed at once.
                if (WTSQueryUserToken(s->SessionId, &userToken)) {
                    CloseHandle(userToken);
                    displayToConsole = true;
                    targetSession = s->SessionId;
                    break;
                }
            }
        }
        LogMessage(LOG_SEVERITY_TRACE, u"CZvrWin32Impersonation::LogonUserBatchAndGrantAccessToDesktop", u"displayToConsole %d",
                   displayToConsole ? 1 : 0);

        if (displayToConsole) {
            DWORD ownSession = 0;
            // In another session, the helper runs there with a copy of this process's token, and
            // afterwards the logon token is moved into that session. If any step fails, the access
            // lists are edited instead.
            if (ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) && targetSession != ownSession) {
                bool moved = false;
                const CZvrString command = DesktopAccessCommand(Security::SidToString(sid.Get()));
                if (!command.IsEmpty()) {
                    Security::Token own(GetOwnTokenForSession(targetSession));
                    if (own && RunAndWait(own.Get(), command.GetString(), kDesktopProgramTimeoutMs, u"QamAgentDesktop.exe")) {
                        DWORD session = targetSession;
                        if (SetTokenInformation(m_token.Get(), TokenSessionId, &session, sizeof session)) moved = true;
                        else Warn(u"m_token.SetSessionId failed: %ls (%ld)", GetLastError());
                    }
                }
                if (!moved) GrantAccessToWindowStationAndDesktop(sid.Get(), u"WinSta0");
            } else {
                // In the same session, or when this process's session is unknown, the access lists
                // are edited directly.
                GrantAccessToWindowStationAndDesktop(sid.Get(), u"WinSta0");
            }
        }
        // A failed profile load does not fail the logon.
        if (loadProfile) LoadUserProfile(m_token.Get());
        return ERROR_SUCCESS;
    });
}

// Empty when the install folder is unknown, which makes the caller skip the helper; folder
// C:\Agent and SID S-1-5-21-1 give "C:\Agent/QamAgentDesktop.exe" S-1-5-21-1.
CZvrString CZvrWin32Impersonation::DesktopAccessCommand(const CZvrString& userSid) {
    std::u16string folder;
    if (ReadInstallDir(&folder)) {
        return CZvrString::FormatS(u"\"%s/QamAgentDesktop.exe\" %s", RemoveTrailingSeparator(folder), userSid);
    }
    LogMessage(LOG_SEVERITY_WARNING, kSource, u"could not get the install path from InstallDir.");
    return CZvrString();
}

HANDLE CZvrWin32Impersonation::OpenOwnProcessToken() {
    HANDLE token = nullptr;
    // Full access so the token can be duplicated as a primary token.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return token;
    Warn(u"OpenProcessToken failed: %ls (%ld)", GetLastError());
    return nullptr;
}

// A primary copy of this process's token moved into sessionId, for starting a program there. The
// caller owns it, and nullptr means a failure that is already logged.
HANDLE CZvrWin32Impersonation::GetOwnTokenForSession(DWORD sessionId) {
    Security::Token own(OpenOwnProcessToken());
    if (!own) return nullptr;
    Security::Token copy;
    if (!DuplicateTokenEx(own.Get(), TOKEN_ALL_ACCESS, nullptr, SecurityIdentification, TokenPrimary, copy.Receive())) {
        Warn(u"DuplicateTokenEx failed: %ls (%ld)", GetLastError());
        return nullptr;
    }
    if (!SetTokenInformation(copy.Get(), TokenSessionId, &sessionId, sizeof sessionId)) {
        Warn(u"SetTokenInformation failed: %ls (%ld)", GetLastError());
        return nullptr;
    }
    // Detach hands the handle to the caller so copy does not close it.
    return copy.Detach();
}

BOOL CZvrWin32Impersonation::RunAndWait(HANDLE token, LPCWSTR commandLine, DWORD timeoutMs, LPCWSTR name) {
    std::u16string line(commandLine);  // CreateProcessAsUserW may write into its command line
    // The program starts on the interactive window station's default desktop.
    WCHAR desktop[] = u"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION info{};
    if (!CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                              nullptr, &startup, &info)) {
        Warn(u"CreateProcessAsUser failed : %ls (%ld)", GetLastError());
        return FALSE;
    }
    // Only the process handle is needed for the wait.
    CloseHandle(info.hThread);
    HANDLE process = info.hProcess;
    BOOL finished = FALSE;
    const DWORD result = WaitForSingleObject(process, timeoutMs);
    if (result == WAIT_OBJECT_0) {
        finished = TRUE;
    } else if (result == WAIT_TIMEOUT) {
        LogMessage(LOG_SEVERITY_WARNING, kSource, u"%ls timed out", name);
        // A timed-out program is terminated and counts as not finished.
        TerminateProcess(process, 0);
    } else if (result == WAIT_FAILED) {
        Warn(u"WaitForSingleObject failed : %ls (%ld)", GetLastError());
    } else {
        const DWORD error = GetLastError();
        LogMessage(LOG_SEVERITY_WARNING, kSource, u"WaitForSingleObject may have failed - unexpected result (%ld) : %ls (%ld)",
                   static_cast<LONG>(result), ErrorText(error), error);
    }
    CloseHandle(process);
    // TRUE only when the process ended within the timeout; its exit code is not read.
    return finished;
}

// Makes the named station this process's window station so OpenDesktopW opens Default on it, adds
// the user's entries to both objects, then restores the previous station.
BOOL CZvrWin32Impersonation::GrantAccessToWindowStationAndDesktop(PSID sid, LPCWSTR windowStation) {
    HWINSTA previous = GetProcessWindowStation();
    HWINSTA station = OpenWindowStationW(windowStation, FALSE, MAXIMUM_ALLOWED);
    HDESK desktop = nullptr;
    BOOL granted = FALSE;
    if (station && SetProcessWindowStation(station)) {
        desktop = OpenDesktopW(u"Default", 0, FALSE, MAXIMUM_ALLOWED);
        if (desktop)
            granted = AddAccessEntry(reinterpret_cast<HANDLE>(station), sid, kWindowStationAccess) &&
                      AddAccessEntry(reinterpret_cast<HANDLE>(desktop), sid, kDesktopAccess);
    }
    // Saved before the cleanup calls can change it, so the caller sees why the grant failed.
    const DWORD error = GetLastError();
    if (previous) SetProcessWindowStation(previous);
    if (desktop) CloseDesktop(desktop);
    if (station) CloseWindowStation(station);
    SetLastError(error);
    return granted;
}

// Any loaded profile is unloaded first. m_profileToken records the token before anything can fail,
// so UnloadUserProfile always has the token a profile belongs to.
BOOL CZvrWin32Impersonation::LoadUserProfile(HANDLE token) {
    UnloadUserProfile();
    m_profileToken = token;
    Security::Sid sid;
    if (!Security::GetTokenUserSid(token, sid)) return FALSE;
    WCHAR name[kNameChars], domain[kNameChars];
    DWORD nameChars = kNameChars, domainChars = kNameChars;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid.Get(), name, &nameChars, domain, &domainChars, &use)) return FALSE;
    // lpUserName points at a stack buffer, so it is cleared once LoadUserProfileW returns.
    m_profile.lpUserName = name;
    const BOOL loaded = LoadUserProfileW(token, &m_profile);
    m_profile.lpUserName = nullptr;
    return loaded;
}

void CZvrWin32Impersonation::UnloadUserProfile() {
    // The leading :: calls the system function, which shares this member's name.
    if (m_profileToken && m_profile.hProfile) ::UnloadUserProfile(m_profileToken, m_profile.hProfile);
    m_profile.hProfile = nullptr;
    m_profileToken = nullptr;
}

void CZvrWin32Impersonation::Reimpersonate() {
    ZvrBoundary(kClassName, u"Reimpersonate", this, [&] {
        // Needs the token a previous logon left in m_token; with none it raises ERROR_NOT_FOUND.
        if (!m_token) Raise(u"Failed to impersonate using previously created token ", 109, ERROR_NOT_FOUND);
        if (!Impersonate(m_token.Get())) Raise(u"Failed to impersonate using previously created token ", 111, GetLastError());
    });
}

void CZvrWin32Impersonation::GetUserSidString(CZvrString& sidText) {
    ZvrBoundary(kClassName, u"GetUserSidString", this, [&] {
        // Raises ERROR_NOT_FOUND when no logon has filled m_token.
        if (!m_token) Raise(u"Failed to get user SID ", 117, ERROR_NOT_FOUND);
        Security::Sid sid;
        if (!Security::GetTokenUserSid(m_token.Get(), sid)) Raise(u"Failed to get user SID ", 120, GetLastError());
        sidText = CZvrString(Security::SidToString(sid.Get()));
    });
}
