// The registry database offers no transaction that spans several calls, so there is no
// transaction manager: creating a transaction fails with ERROR_NOT_SUPPORTED and callers take
// their non-transacted path, exactly as on a system without one.
#include "win32/objbase.h"

HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES, LPGUID, DWORD, DWORD, DWORD, DWORD, LPWSTR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
}

// No transaction handle can exist, so every handle given here is invalid.
BOOL CommitTransaction(HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL RollbackTransaction(HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

LSTATUS RegCreateKeyTransactedW(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                                LPDWORD, HANDLE, PVOID) {
    if (phkResult) *phkResult = nullptr;
    return ERROR_NOT_SUPPORTED;
}

LSTATUS RegOpenKeyTransactedW(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY phkResult, HANDLE, PVOID) {
    if (phkResult) *phkResult = nullptr;
    return ERROR_NOT_SUPPORTED;
}

LSTATUS RegDeleteKeyTransactedW(HKEY, LPCWSTR, REGSAM, DWORD, HANDLE, PVOID) { return ERROR_NOT_SUPPORTED; }
