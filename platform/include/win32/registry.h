// The registry, kept in SQLite under the machine-state root. Values are stored as the bytes
// Windows stores (strings as UTF-16LE with their NUL), so sizes and ERROR_MORE_DATA are exact.
// Key and value names compare without regard to case and keep the case they were made with.
// HKEY_CURRENT_USER is HKEY_USERS\<SID of the calling thread's effective user> ("S-1-5-18" for root,
// "S-1-22-1-<uid>" otherwise); HKEY_CLASSES_ROOT merges HKCU\Software\Classes over
// HKLM\SOFTWARE\Classes as Windows does: reads and value writes use the user's key when it exists,
// new keys go to the machine's unless the key above them exists only for the user.
// Keys carry no security descriptors: HKLM, the machine part of HKCR and other users' keys change
// only for root; every user reads everything. Volatile keys are kept in the runtime folder (a tmpfs)
// and are gone after a reboot.
#pragma once

#include <string>

#include "win32/core.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)((LONG)0x80000004))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))
#define HKEY_DYN_DATA ((HKEY)(ULONG_PTR)((LONG)0x80000006))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_OPTION_CREATE_LINK 0x00000002  // refused with ERROR_NOT_SUPPORTED: there are no links
#define REG_OPTION_BACKUP_RESTORE 0x00000004
#define REG_OPTION_OPEN_LINK 0x00000008
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define MAXIMUM_ALLOWED 0x02000000u
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

// Error codes follow Windows: 2 for a missing key or value, 5 for a write to HKLM by a non-root
// process or through a handle opened without the right, 234 when the buffer is short (with the size
// needed), 1018 for a key deleted under an open handle, 1015 for a damaged database, 170 when the
// database stays locked by another writer beyond the busy time-out, 112 for a full disk.
HL_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
HL_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition);
HL_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData);
HL_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData);
HL_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED (5) when it has some, as Windows does).
HL_API LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
HL_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the key's sub-keys and values (and the key itself when lpSubKey names one).
HL_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Values enumerate in the order they were first set; sub-keys by name without regard to case, as
// Windows keeps them. ERROR_NO_MORE_ITEMS (259) past the end; ERROR_MORE_DATA (234) for a short
// name buffer (nothing written) or a short data buffer (the size needed in *lpcbData).
HL_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
HL_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
HL_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
HL_API LSTATUS RegCloseKey(HKEY hKey);

namespace hl {

// The .reg text format ("Windows Registry Editor Version 5.00"), as regedit writes and reads it:
// export of a key and everything below it into a UTF-8 file; import of such a file (also UTF-16LE
// with a BOM, and "REGEDIT4"), including "[-KEY]" deletions and "name"=- value deletions.
// Both return a Win32 error code; a syntax error in an import gives ERROR_BAD_FORMAT (11) and
// writes nothing.
LSTATUS RegExportKey(HKEY root, const char16_t* subKey, const std::string& filePath);
LSTATUS RegImportFile(const std::string& filePath);
// Parses "HKLM\\X", "HKEY_LOCAL_MACHINE\\X", HKCU, HKCR, HKU into a root and a sub-key.
bool ParseRegistryPath(const std::u16string& path, HKEY* root, std::u16string* subKey);

}  // namespace hl
