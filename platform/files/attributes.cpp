// Attributes of a name: read from its mode, read-only written as the write bits.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "win32/files.h"

using namespace hl;

namespace {

// Converts the name to a native path and stats it without following a final link, so a link
// reports its own facts; on failure it sets the last error and returns false.
bool FactsOfName(LPCWSTR name, FileFacts* facts) {
    std::string path;
    DWORD error;
    if (!NativePath(name, &path, &error)) return FailWith(error);
    struct statx st;
    if (!StatNoFollow(AT_FDCWD, path.c_str(), &st)) return FailWith(PathErrorFromErrno(errno, path));
    *facts = FactsFromStat(st, LeafOf(path));
    return true;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    FileFacts facts;
    // On failure the last error is already set by FactsOfName, and only the return value signals
    // it.
    return FactsOfName(lpFileName, &facts) ? facts.attributes : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    // Only the standard info level is filled, and it is checked before the name is looked up.
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return FailWith(ERROR_INVALID_PARAMETER);
    FileFacts facts;
    if (!FactsOfName(lpFileName, &facts)) return FALSE;
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = facts.attributes;
    data->ftCreationTime = facts.creationTime;
    data->ftLastAccessTime = facts.lastAccessTime;
    data->ftLastWriteTime = facts.lastWriteTime;
    // A 64-bit size is split into halves, e.g. 0x140000000 gives high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(facts.size);
    return TRUE;
}

BOOL GetFileInformationByName(LPCWSTR FileName, FILE_INFO_BY_NAME_CLASS FileInformationClass, PVOID FileInfoBuffer,
                              ULONG FileInfoBufferSize) {
    if (FileInformationClass != FileStatBasicByNameInfo) return FailWith(ERROR_NOT_SUPPORTED);
    if (!FileInfoBuffer || FileInfoBufferSize < sizeof(FILE_STAT_BASIC_INFORMATION))
        return FailWith(ERROR_INVALID_PARAMETER);
    FileFacts facts;
    if (!FactsOfName(FileName, &facts)) return FALSE;
    // ticks joins a FILETIME's two 32-bit halves into one signed 64-bit count.
    auto ticks = [](const FILETIME& t) {
        LARGE_INTEGER v;
        v.QuadPart = static_cast<LONGLONG>(static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
        return v;
    };
    FILE_STAT_BASIC_INFORMATION info{};
    info.FileId.QuadPart = static_cast<LONGLONG>(facts.index);
    info.CreationTime = ticks(facts.creationTime);
    info.LastAccessTime = ticks(facts.lastAccessTime);
    info.LastWriteTime = ticks(facts.lastWriteTime);
    // ChangeTime reuses the last write time, and AllocationSize below equals the end of file.
    info.ChangeTime = info.LastWriteTime;
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(facts.size);
    info.AllocationSize = info.EndOfFile;
    info.FileAttributes = facts.attributes;
    info.ReparseTag = facts.reparseTag;
    info.NumberOfLinks = facts.links;
    info.VolumeSerialNumber.QuadPart = VolumeSerialOf(facts);
    // The low 8 bytes of FileId128 hold the index in little-endian order; the remaining bytes stay
    // zero from the value-initialised info.
    for (int i = 0; i < 8; ++i) info.FileId128.Identifier[i] = static_cast<BYTE>(facts.index >> (8 * i));
    *static_cast<FILE_STAT_BASIC_INFORMATION*>(FileInfoBuffer) = info;
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    uint32_t injected;
    // An injected fault fails the call before the name is even converted.
    if (TakeFault("SetFileAttributesW", &injected)) return FailWith(injected);
    std::string path;
    DWORD error;
    if (!NativePath(lpFileName, &path, &error)) return FailWith(error);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return FailWith(PathErrorFromErrno(errno, path));
    bool readOnly = dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    // A symbolic link cannot be made read-only, but clearing read-only on it succeeds without any
    // change.
    if (S_ISLNK(st.st_mode)) return readOnly ? FailWith(ERROR_NOT_SUPPORTED) : TRUE;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits (0644 gives 0444); clearing it adds only the
    // owner write bit to a read-only mode (0444 gives 0644); otherwise the mode is kept.
    mode_t wanted = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : IsReadOnlyMode(mode) ? (mode | S_IWUSR) : mode;
    // When the mode already matches, no chmod is issued at all.
    if (wanted == mode) return TRUE;
    // The name was a file, not a link, a moment ago; AT_SYMLINK_NOFOLLOW keeps a link put in its
    // place since from redirecting the change (Linux then refuses with ENOTSUP).
    if (fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOTSUP) return FailWith(ERROR_ACCESS_DENIED);
        return FailWith(PathErrorFromErrno(errno, path));
    }
    return TRUE;
}
