#include "desktop_access.h"

#include "win32/security.h"

// On Windows the program adds the user to the access lists of the session's window station and
// desktop. Linux has neither: a session's display belongs to whoever is logged on in it, and the
// processes the library starts there run with the user's own credentials. What remains is to make
// sure the SID names an account this machine knows.
DWORD GrantDesktopAccess(LPCWSTR userSid) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(userSid, &sid)) return GetLastError();
    WCHAR name[256], domain[256];
    DWORD nameChars = 256, domainChars = 256;
    SID_NAME_USE use;
    const BOOL known = LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use);
    const DWORD error = known ? ERROR_SUCCESS : GetLastError();
    LocalFree(sid);
    return error;
}
