// Processes by id: opening a process, the list of running processes and their modules, read from
// /proc. A process handle holds a pidfd, so it names the process it was opened on even after the
// id is reused, and it is signalled when the process ends (WaitForSingleObject).
#pragma once

#include "win32/core.h"
#include "win32/registry.h"  // STANDARD_RIGHTS_REQUIRED, SYNCHRONIZE, MAXIMUM_ALLOWED
#include "win32/sync.h"

#define PROCESS_TERMINATE 0x0001
#define PROCESS_CREATE_THREAD 0x0002
#define PROCESS_VM_OPERATION 0x0008
#define PROCESS_VM_READ 0x0010
#define PROCESS_VM_WRITE 0x0020
#define PROCESS_DUP_HANDLE 0x0040
#define PROCESS_CREATE_PROCESS 0x0080
#define PROCESS_SET_QUOTA 0x0100
#define PROCESS_SET_INFORMATION 0x0200
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_SUSPEND_RESUME 0x0800
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

// Root (the calling thread's credentials) and the process's own user get every right; anyone else
// PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE only (MAXIMUM_ALLOWED gives those; asking for
// more gives ERROR_ACCESS_DENIED). Id 0 and ids of processes that do not exist give
// ERROR_INVALID_PARAMETER, as on Windows.
HL_API HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The id of the process a handle (or GetCurrentProcess()) names; 0 with ERROR_INVALID_HANDLE.
HL_API DWORD GetProcessId(HANDLE Process);

// Fills the array with the ids of the running processes (threads are not listed); *lpcbNeeded gets
// the bytes written, so a full buffer means the list may have been cut and the caller asks again.
HL_API BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
// The process's modules: its executable first, then every other file it maps as code, each named by
// its load address. Needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ; *lpcbNeeded gets the bytes
// the whole list takes. A process without an image (a kernel thread) or one that has ended gives
// ERROR_PARTIAL_COPY (299), as Windows does for processes it cannot read.
HL_API BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// The full path of a module of the process (null: its executable). A path longer than nSize is cut
// and NUL-terminated; the result is the number of characters copied, 0 with the last error on failure.
HL_API DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
