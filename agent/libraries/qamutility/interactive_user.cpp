// Who the interactive user is: from the user's process token, then from the terminal-services
// session, then (for a service) from the workstation's logged-on user. Log source "SessionManager".
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/sessions.h"
#include "win32/lm.h"

namespace {

constexpr LPCWSTR kSource = u"SessionManager";
// Capacity in characters of each LookupAccountSidW buffer; a longer name makes that lookup fail,
// and the fallbacks are tried.
constexpr DWORD kNameChars = 300;

// Works on a copy and upper-cases it in place; an empty text comes back as is.
std::u16string Upper(std::u16string text) {
    if (!text.empty()) CharUpperW(text.data());
    return text;
}

// One text of the caller's own session; false with the last error set.
bool OwnSessionText(WTS_INFO_CLASS what, std::u16string* out) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes)) return false;
    *out = buffer ? buffer : u"";
    // The text is copied before the buffer is freed; a null buffer counts as empty text.
    WTSFreeMemory(buffer);
    return true;
}

// `format` must take the error's text and then its number.
void Trace(LPCWSTR format, DWORD error) {
    LogMessage(LOG_SEVERITY_TRACE, kSource, format, GetErrorText(error, 0, 1033), error);
}

}  // namespace

// Takes the token of a shell process of any user in the current user session. A missing user
// session (0xFFFFFFFF) cast to LONG is -1, which FindUserProcessToken reads as any session. The
// real failure is logged, then replaced by ERROR_NOT_LOGGED_ON.
bool GetInteractiveUserSid(Security::Sid& sid) {
    Security::Token token;
    if (!FindUserProcessToken(nullptr, static_cast<LONG>(TS::GetCurrentUserSession()), token)) {
        LogErrorMessage(LOG_SEVERITY_DEBUG, u"Sid", GetLastError(), u"Unable to determine the logged on user from running processes");
        SetLastError(ERROR_NOT_LOGGED_ON);
        return false;
    }
    return Security::GetTokenUserSid(token.Get(), sid);
}

bool GetInteractiveUser(std::u16string& domain, std::u16string& userName) {
    Security::Sid sid;
    // Without a SID the call ends here, so the session and workstation sources below run only when
    // the SID's account lookup fails.
    if (!GetInteractiveUserSid(sid)) {
        SetLastError(ERROR_NOT_LOGGED_ON);
        return false;
    }
    std::u16string foundUser, foundDomain;
    bool found = false;
    DWORD error = 0;

    WCHAR name[kNameChars], domainName[kNameChars];
    DWORD nameChars = kNameChars, domainChars = kNameChars;
    SID_NAME_USE use;
    // Looks the SID up on the local machine; only the domain is upper-cased.
    if (LookupAccountSidW(nullptr, sid.Get(), name, &nameChars, domainName, &domainChars, &use)) {
        foundUser = name;
        foundDomain = Upper(domainName);
        found = true;
    } else {
        error = GetLastError();
        LogMessage(LOG_SEVERITY_TRACE, kSource, u"GetInteractiveUser: Unable to retrieve the account name of the SID '%ls': %ls (%d)",
                   Security::SidToString(sid.Get()), GetErrorText(error, 0, 1033), static_cast<int>(error));
    }

    // The second source is the user and domain of this process's own terminal-services session.
    if (!found && TS::IsTerminalServicesAvailable()) {
        std::u16string user, userDomain;
        if (!OwnSessionText(WTSUserName, &user)) {
            error = GetLastError();
            Trace(u"GetInteractiveUser: Unable to retrieve the username associated with the current terminal service's session: %ls (%ld)",
                  error);
            Trace(u"GetInteractiveUser: Unable to determine whether a user is logged on to current session: %ls (%ld)", error);
        } else if (!OwnSessionText(WTSDomainName, &userDomain)) {
            error = GetLastError();
            Trace(u"GetInteractiveUser: Unable to retrieve the domain name associated with the current terminal service's session: %ls (%ld)",
                  error);
        } else if (user.empty() || userDomain.empty()) {
            // A blank name or domain counts as nobody logged on, and this error later keeps the
            // warning quiet.
            error = ERROR_NOT_LOGGED_ON;
            Trace(u"GetInteractiveUser: WTS APIs report a user with blank name and domain is logged on, ignoring this user: %ls (%ld)",
                  error);
        } else {
            foundUser = user;
            foundDomain = Upper(userDomain);
            LogMessage(LOG_SEVERITY_TRACE, kSource, u"GetInteractiveUser: WTS APIs report user: '%ls\\%ls'", foundDomain, foundUser);
            found = true;
        }
    }

    // The third source runs only in session 0, which GetSessionId also reports without terminal
    // services or when the session cannot be read.
    if (!found && TS::GetSessionId() == 0) {
        LPBYTE buffer = nullptr;
        NET_API_STATUS status = NetWkstaUserGetInfo(nullptr, 1, &buffer);
        if (status == NERR_Success) {
            auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(buffer);
            foundUser = info->wkui1_username;
            foundDomain = Upper(info->wkui1_logon_domain);
            NetApiBufferFree(buffer);
            found = true;
        } else {
            // The status is kept as the error so that it reaches SetLastError.
            error = status;
            Trace(u"GetInteractiveUser: Unable to retrieve the account name of the logged-on user via the network management functions: %ls (%ld)",
                  error);
        }
    }

    if (!found) {
        // Only a real failure is warned about; an error of 0 or ERROR_NOT_LOGGED_ON fails
        // silently.
        if (error != 0 && error != ERROR_NOT_LOGGED_ON)
            LogMessage(LOG_SEVERITY_WARNING, kSource, u"GetInteractiveUser: Unable to determine the name of the account of the logged-on user: %ls (%d)",
                       GetErrorText(error, 0, 1033), static_cast<int>(error));
        // The last error holds the failure of the last source tried.
        SetLastError(error);
        return false;
    }
    LogMessage(LOG_SEVERITY_TRACE, kSource, u"Logged on user identified (username: '%ls', domain: '%ls').", foundUser, foundDomain);
    // The outputs are written only on success.
    userName = foundUser;
    domain = foundDomain;
    return true;
}

// On false, the last error is the one GetInteractiveUser left.
bool IsUserLoggedOn() {
    std::u16string domain, user;
    return GetInteractiveUser(domain, user);
}
