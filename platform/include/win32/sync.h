// Events, waits, critical sections, named mutexes and named shared-memory sections.
// Names ("Global\X", "Local\X", "X") are scoped by the machine-state root.
#pragma once

#include "win32/core.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0xF001F
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

// Named events are seen within the process only: OpenEventW of a name no live event carries gives
// ERROR_FILE_NOT_FOUND (2).
HL_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
HL_API HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HL_API BOOL SetEvent(HANDLE hEvent);
HL_API BOOL ResetEvent(HANDLE hEvent);
// A closed, unknown or non-waitable handle gives WAIT_FAILED with ERROR_INVALID_HANDLE (6).
HL_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
HL_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// Re-entrant, as Windows critical sections are. The platform owns what `impl` points to.
typedef struct _CRITICAL_SECTION {
    void* impl;
    DWORD SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;
HL_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
HL_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
HL_API BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD Flags);
HL_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
HL_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
HL_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
HL_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Robust process-shared mutexes: a dead owner gives WAIT_ABANDONED to the next waiter.
// CreateMutexW of an existing name opens it and sets ERROR_ALREADY_EXISTS (the initial-owner request
// is then ignored); a new one sets 0. A named mutex or section lives while a handle (or a view) to
// it is open in any process. A descriptor with a null DACL lets every user open it; default
// security only its creator's user (ERROR_ACCESS_DENIED (5) for others).
HL_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HL_API HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HL_API BOOL ReleaseMutex(HANDLE hMutex);  // ERROR_NOT_OWNER (288) when the thread does not own it

// Only page-file backed sections (hFile INVALID_HANDLE_VALUE) are offered.
HL_API HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
HL_API HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HL_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
HL_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
