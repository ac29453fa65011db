// Files and folders: handles on files, attributes, enumeration, moves, the temporary folder and the
// path helpers the system calls.
//
// Paths are native: UTF-16 text that the layer turns into the UTF-8 path Linux uses. "/" separates
// folders; "\" is an ordinary character of a name for the file calls (only the Path* text helpers
// below treat it as a separator too). There is no "\\?\" prefix and no MAX_PATH limit on the file
// calls. A path holding an unpaired surrogate names no file and gives ERROR_INVALID_NAME (123).
//
// The attribute FILE_ATTRIBUTE_READONLY is the absence of every write bit in the file's mode, and it
// binds as on Windows: a read-only file cannot be opened for writing, deleted or replaced, even by
// root. Folders report it too but are not bound by it. HIDDEN follows the name (a leading dot).
// A symbolic link reports FILE_ATTRIBUTE_REPARSE_POINT alone, never FILE_ATTRIBUTE_DIRECTORY, even
// when it points at a folder: a tree walker treats it as a file and deletes the link itself without
// descending into its target.
#pragma once

#include "win32/core.h"
#include "win32/registry.h"  // GENERIC_*, DELETE, READ_CONTROL, STANDARD_RIGHTS_*
#include "win32/sync.h"      // SYNCHRONIZE


// ---- access rights ------------------------------------------------------------------------------
#define FILE_READ_DATA 0x0001
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE \
    (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE (READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

// ---- share modes (accepted; Linux keeps none) ---------------------------------------------------
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// ---- creation dispositions ----------------------------------------------------------------------
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// ---- attributes and flags -----------------------------------------------------------------------
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_OPEN_NO_RECALL 0x00100000u

#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

// ---- file pointer and types ---------------------------------------------------------------------
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define FILE_TYPE_REMOTE 0x8000

// ---- moves --------------------------------------------------------------------------------------
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

// ---- structures ---------------------------------------------------------------------------------
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;  // the reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef enum _FILE_INFO_BY_NAME_CLASS {
    FileStatByNameInfo,
    FileStatLxByNameInfo,
    FileCaseSensitiveByNameInfo,
    FileStatBasicByNameInfo,
    MaximumFileInfoByNameClass
} FILE_INFO_BY_NAME_CLASS;

typedef struct _FILE_ID_128 {
    BYTE Identifier[16];
} FILE_ID_128;

typedef struct _FILE_STAT_BASIC_INFORMATION {
    LARGE_INTEGER FileId;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG FileAttributes;
    ULONG ReparseTag;
    ULONG NumberOfLinks;
    ULONG DeviceType;
    ULONG DeviceCharacteristics;
    ULONG Reserved;
    LARGE_INTEGER VolumeSerialNumber;
    FILE_ID_128 FileId128;
} FILE_STAT_BASIC_INFORMATION;

// ---- handles on files ---------------------------------------------------------------------------
// Files open with O_NOFOLLOW and O_CLOEXEC: a symbolic link as the last component is never followed
// and gives ERROR_ACCESS_DENIED (5). Dispositions set the last error as Windows does: CREATE_NEW on
// an existing name gives ERROR_FILE_EXISTS (80); CREATE_ALWAYS and OPEN_ALWAYS succeed with
// ERROR_ALREADY_EXISTS (183) when the file was there and 0 when they created it; OPEN_EXISTING and
// TRUNCATE_EXISTING give 2 (3 when the folder is missing). FILE_APPEND_DATA without FILE_WRITE_DATA
// opens for appending (every write lands at the end, whole, even with other processes appending).
// Folders open only with FILE_FLAG_BACKUP_SEMANTICS (else 5). FILE_FLAG_DELETE_ON_CLOSE removes the
// file when the last handle on it in this process closes, or when the process exits normally.
// lpSecurityAttributes' descriptor applies to a file that the call creates. "\\.\pipe\NAME" opens
// the client end of a named pipe. A sharing violation (32) is never produced by Linux.
HL_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// A synchronous handle with lpOverlapped reads or writes at the offset it names. WriteFile writes
// every byte or fails; a full disk gives ERROR_DISK_FULL (112) with the bytes written so far.
HL_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
HL_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
// Success sets the last error to 0, so a position whose low part is 0xFFFFFFFF can be told from
// INVALID_SET_FILE_POINTER; a negative position gives ERROR_NEGATIVE_SEEK (131).
HL_API DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
HL_API BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
HL_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
HL_API BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
HL_API BOOL SetEndOfFile(HANDLE hFile);
HL_API BOOL FlushFileBuffers(HANDLE hFile);
// Creation time is the birth time where the file system keeps one, else the last write time.
HL_API BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime);
HL_API BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
HL_API DWORD GetFileType(HANDLE hFile);

// ---- folders, names and attributes --------------------------------------------------------------
// 183 when the name exists, 3 when the parent is missing; the descriptor applies to the new folder.
HL_API BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// 145 when the folder is not empty, 267 when the name is not a folder (a symbolic link included).
HL_API BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// Removes a symbolic link itself, never its target; a folder or a read-only file gives 5.
HL_API BOOL DeleteFileW(LPCWSTR lpFileName);
// Never replaces: an existing target gives ERROR_ALREADY_EXISTS (183), atomically. MoveFileW may
// copy a file to another file system; MoveFileExW does so only with MOVEFILE_COPY_ALLOWED (else 17).
// MOVEFILE_REPLACE_EXISTING replaces a file (not a folder, not a read-only file: 5);
// MOVEFILE_DELAY_UNTIL_REBOOT gives ERROR_NOT_SUPPORTED (50).
HL_API BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
HL_API BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// Copies contents, permission bits and last write time; the new file is never created through a
// symbolic link. bFailIfExists gives 80 for an existing target.
HL_API BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Attributes of the name itself (a symbolic link is not followed). INVALID_FILE_ATTRIBUTES with
// 2, or 3 when the folder is missing.
HL_API DWORD GetFileAttributesW(LPCWSTR lpFileName);
HL_API BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
// Only FileStatBasicByNameInfo (others give 50). A final symbolic link is described, not followed.
// VolumeSerialNumber and FileId equal GetFileInformationByHandle's dwVolumeSerialNumber and file
// index of the same file, so a name can be matched to an open handle without opening it again.
HL_API BOOL GetFileInformationByName(LPCWSTR FileName, FILE_INFO_BY_NAME_CLASS FileInformationClass,
                                     PVOID FileInfoBuffer, ULONG FileInfoBufferSize);
// Only READONLY changes the file: set, it removes every write bit; cleared, it gives the owner write
// access back. The attributes a file has by its nature (DIRECTORY, HIDDEN, NORMAL, ARCHIVE, ...) are
// accepted as they are. Setting READONLY on a symbolic link gives ERROR_NOT_SUPPORTED (50).
HL_API BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// ---- enumeration --------------------------------------------------------------------------------
// Wildcards apply to the last component as Windows applies them ("*", "?", "*.*" matching names
// without a dot, "*." names without one, case-insensitive like NTFS). Entries come in NTFS order:
// "." and ".." first (except in "/"), then by upper-cased name. 2 when nothing matches, 3 when the
// folder is missing, ERROR_NO_MORE_FILES (18) at the end.
HL_API HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
HL_API BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
HL_API BOOL FindClose(HANDLE hFindFile);

// ---- change notifications (inotify) ------------------------------------------------------------
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100
// A waitable handle that becomes signalled once an entry of the folder changes as the filter says
// (names: made, removed or renamed into or out of it; attributes and security: mode, owner, ACL;
// size and last write: written), and stays signalled until FindNextChangeNotification. Only the
// folder's own entries are watched: bWatchSubtree gives ERROR_NOT_SUPPORTED (50). A filter with none
// of the bits above gives 87, a name that is no folder 267, a missing one 2 or 3.
HL_API HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
// Clears the signal for the changes seen so far; a change after the last one seen signals again.
HL_API BOOL FindNextChangeNotification(HANDLE hChangeHandle);
HL_API BOOL FindCloseChangeNotification(HANDLE hChangeHandle);

// ---- temporary files and full paths -------------------------------------------------------------
// $TMPDIR (or "/tmp") below the machine-state root, with a trailing "/"; created when missing.
HL_API DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// "<path>/<up to 3 prefix characters><hex number>.tmp"; with uUnique 0 the file is created.
HL_API UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
// Relative names are taken from the working folder; "." and ".." are resolved as text.
HL_API DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// ---- path text (shlwapi); "/" and "\" both separate, "/" is the one added -------------------------
// Resolves "." and ".." segments as text (never above the root); buffers hold MAX_PATH characters.
HL_API BOOL PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath);
HL_API BOOL PathFileExistsW(LPCWSTR pszPath);
HL_API BOOL PathRemoveFileSpecW(LPWSTR pszPath);
HL_API BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
HL_API LPWSTR PathFindFileNameW(LPCWSTR pszPath);
HL_API LPWSTR PathFindExtensionW(LPCWSTR pszPath);
