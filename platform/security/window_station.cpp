// Window stations and desktops have no counterpart on Linux: every call fails with
// ERROR_NOT_SUPPORTED, so the callers take their degraded path (no desktop access granted).
#include "files/file_errors.h"
#include "win32/security.h"

namespace {

template <typename Handle>
Handle Unsupported() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

}  // namespace

HWINSTA OpenWindowStationW(LPCWSTR, BOOL, ACCESS_MASK) { return Unsupported<HWINSTA>(); }
HDESK OpenDesktopW(LPCWSTR, DWORD, BOOL, ACCESS_MASK) { return Unsupported<HDESK>(); }
HWINSTA GetProcessWindowStation(void) { return Unsupported<HWINSTA>(); }
BOOL SetProcessWindowStation(HWINSTA) { return hl::FailWith(ERROR_NOT_SUPPORTED); }
HDESK GetThreadDesktop(DWORD) { return Unsupported<HDESK>(); }
BOOL CloseWindowStation(HWINSTA) { return hl::FailWith(ERROR_NOT_SUPPORTED); }
BOOL CloseDesktop(HDESK) { return hl::FailWith(ERROR_NOT_SUPPORTED); }
BOOL GetUserObjectSecurity(HANDLE, PSECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD) {
    return hl::FailWith(ERROR_NOT_SUPPORTED);
}
BOOL SetUserObjectSecurity(HANDLE, PSECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
    return hl::FailWith(ERROR_NOT_SUPPORTED);
}
