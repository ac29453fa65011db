// Core Win32 subset: last error, code pages, debug output, GUIDs, time, handles, environment,
// module paths and the computer name.
#pragma once

#include "win32/errors.h"
#include "win32/types.h"

// ---- last error -------------------------------------------------------------------------------
HL_API DWORD GetLastError(void);
HL_API void SetLastError(DWORD dwErrCode);

// ---- wide string helpers (the char16_t forms of the CRT's wide functions) ---------------------
HL_API int lstrlenW(LPCWSTR s);
HL_API LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int cchMax);
// -1, 0 or 1 in the original's linguistic order: letters without regard to case first, then lower
// case before upper case; lstrcmpiW ignores case entirely. Null sorts before any string.
HL_API int lstrcmpW(LPCWSTR a, LPCWSTR b);
HL_API int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Case-insensitive compare as the CRT does in the "C" locale: ASCII letters fold, nothing else.
// A null argument gives _NLSCMPERROR with errno EINVAL, as the CRT's parameter check does.
#define _NLSCMPERROR 2147483647
HL_API int _wcsicmp(LPCWSTR a, LPCWSTR b);
HL_API int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t n);
// Simple Unicode case mapping of BMP characters. A pointer whose high word is zero is one character.
HL_API LPWSTR CharUpperW(LPWSTR s);
HL_API LPWSTR CharLowerW(LPWSTR s);

// ---- code pages ---------------------------------------------------------------------------------
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF16LE 1200
#define CP_UTF16BE 1201
#define CP_UTF7 65000
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

// cbMultiByte / cchWideChar of -1 means NUL-terminated (the NUL is converted and counted).
// A zero output size measures; a short one gives 0 with ERROR_INSUFFICIENT_BUFFER. The ANSI and OEM
// code pages (0 to 3) and 65001 are UTF-8, 1200/1201 are UTF-16 LE/BE, any other goes through iconv
// ("CP<n>", or the ISO/UTF names of 2xxxx, 12000/12001 and 65000); an unknown one gives 87.
// Invalid input becomes U+FFFD, or fails with 1113 under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS.
// As on the original, 65001 and 65000 take no default character; the ANSI code pages put the
// default character ('?') for an unpaired surrogate and report it through lpUsedDefaultChar.
HL_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
HL_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
HL_API UINT GetACP(void);
HL_API BOOL IsValidCodePage(UINT CodePage);

// ---- messages -----------------------------------------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// FROM_SYSTEM reads the layer's message table; every text ends in "\r\n" as Windows' do. Languages
// 0 (neutral), 1033 and LANG_USER_DEFAULT are served; another language gives 1815
// (ERROR_RESOURCE_LANG_NOT_FOUND) so callers fall back to neutral as they do on Windows. An unknown
// code gives 317 (ERROR_MR_MID_NOT_FOUND). FROM_HMODULE with a module other than null fails with 317.
HL_API DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, void* Arguments);

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HL_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HL_API HLOCAL LocalFree(HLOCAL hMem);

HL_API void OutputDebugStringW(LPCWSTR lpOutputString);
HL_API void OutputDebugStringA(LPCSTR lpOutputString);
HL_API BOOL IsDebuggerPresent(void);
HL_API void DebugBreak(void);
HL_API void ExitProcess(UINT uExitCode) __attribute__((noreturn));

// ---- GUIDs (RPC and OLE forms) -------------------------------------------------------------------
typedef LONG RPC_STATUS;
typedef WCHAR* RPC_WSTR;
typedef unsigned char* RPC_CSTR;
HL_API RPC_STATUS UuidCreate(UUID* Uuid);
HL_API RPC_STATUS UuidCreateNil(UUID* Uuid);
HL_API RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
HL_API RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid);
HL_API RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
HL_API RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
HL_API RPC_STATUS RpcStringFreeW(RPC_WSTR* String);
HL_API RPC_STATUS RpcStringFreeA(RPC_CSTR* String);
HL_API int UuidCompare(UUID* Uuid1, UUID* Uuid2, RPC_STATUS* Status);
HL_API int UuidIsNil(UUID* Uuid, RPC_STATUS* Status);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns characters written with the NUL,
// or 0 when cchMax is below 39.
HL_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HL_API HRESULT CoCreateGuid(GUID* pguid);
// Braced text to GUID: CO_E_CLASSSTRING (CLSIDFromString) / E_INVALIDARG (IIDFromString) on bad text.
HL_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HL_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// ---- time ---------------------------------------------------------------------------------------
HL_API DWORD GetTickCount(void);
HL_API ULONGLONG GetTickCount64(void);
HL_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
HL_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
HL_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);
HL_API void GetSystemTime(LPSYSTEMTIME lpSystemTime);
HL_API void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
HL_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
HL_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
HL_API BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
HL_API LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;  // minutes, UTC = local time + bias
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;
#define TIME_ZONE_ID_INVALID ((DWORD)0xFFFFFFFF)
#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2
HL_API DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

#define LOCALE_INVARIANT 0x007F
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_YEARMONTH 0x00000008
#define DATE_LTRREADING 0x00000010
#define DATE_RTLREADING 0x00000020
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008
// Pictures use the original's picture language (d dd ddd dddd M MM MMM MMMM y yy yyyy g; h hh H HH m
// mm s ss t tt; 'quoted text'); the TIME_NO* flags apply to pictures too. Without a picture,
// English (United States, 1033) and LOCALE_INVARIANT use their fixed forms ("M/d/yyyy",
// "h:mm:ss tt"; "MM/dd/yyyy", "HH:mm:ss") and every other locale the user's LC_TIME forms, strftime's
// %x and %X. Results count characters with the NUL; a size of 0 measures.
HL_API int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                          LPWSTR lpDateStr, int cchDate);
HL_API int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat,
                          LPWSTR lpTimeStr, int cchTime);
HL_API LCID GetThreadLocale(void);
HL_API BOOL SetThreadLocale(LCID Locale);
// The thread locale starts as 1033; the default locales are English (United States).
HL_API LCID GetSystemDefaultLCID(void);
HL_API LCID GetUserDefaultLCID(void);
HL_API LANGID GetUserDefaultLangID(void);
HL_API LANGID GetSystemDefaultLangID(void);

HL_API void Sleep(DWORD dwMilliseconds);

// ---- handles, processes and threads (identity only; creation lives in the process area) --------
HL_API BOOL CloseHandle(HANDLE hObject);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
HL_API BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
HL_API HANDLE GetCurrentProcess(void);  // pseudo-handle (HANDLE)-1
HL_API HANDLE GetCurrentThread(void);   // pseudo-handle (HANDLE)-2
HL_API DWORD GetCurrentProcessId(void);
HL_API DWORD GetCurrentThreadId(void);  // the kernel thread id

// ---- environment --------------------------------------------------------------------------------
// Names compare without regard to case, as Windows does: an existing variable keeps its spelling.
HL_API DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
HL_API BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
HL_API DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

// ---- modules ------------------------------------------------------------------------------------
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// hModule null is the running executable. Truncation follows Windows XP+: the result is cut,
// NUL-terminated, nSize returned and the last error set to 122.
HL_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
HL_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HL_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
HL_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HL_API BOOL FreeLibrary(HMODULE hLibModule);
typedef void (*FARPROC)(void);
HL_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// ---- computer name ------------------------------------------------------------------------------
#define MAX_COMPUTERNAME_LENGTH 15
typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
} COMPUTER_NAME_FORMAT;
// nSize in characters; too small gives ERROR_BUFFER_OVERFLOW (111) (GetComputerNameW) or
// ERROR_MORE_DATA (234) (GetComputerNameExW) with the size needed, NUL included.
HL_API BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
HL_API BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);

// ---- interlocked ----------------------------------------------------------------------------------
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG v, LONG cmp) {
    __atomic_compare_exchange_n(p, &cmp, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID v, PVOID cmp) {
    __atomic_compare_exchange_n(p, &cmp, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}
HL_API PVOID EncodePointer(PVOID Ptr);
HL_API PVOID DecodePointer(PVOID Ptr);
