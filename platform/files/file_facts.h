// What Windows reports about a file (attributes, times, size), read from Linux's statx.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "win32/types.h"

namespace hl {

struct FileFacts {
    DWORD attributes = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    ULONGLONG size = 0;   // 0 for folders, as Windows reports them
    DWORD reparseTag = 0;  // IO_REPARSE_TAG_SYMLINK for a symbolic link
    DWORD links = 0;
    ULONGLONG volume = 0;
    ULONGLONG index = 0;
};

// statx of `path` relative to `dirfd` (AT_FDCWD, or a folder's descriptor), never following a final
// symbolic link; with an empty path, the descriptor's own file. False with errno set.
bool StatNoFollow(int dirfd, const char* path, struct statx* st);
// `leaf` is the file's name, which decides FILE_ATTRIBUTE_HIDDEN.
FileFacts FactsFromStat(const struct statx& st, std::string_view leaf);
DWORD AttributesFromMode(mode_t mode, std::string_view leaf);
// Read-only in the Windows sense: nobody may write, whatever the owner.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
FILETIME FileTimeFromUnix(long long seconds, unsigned nanoseconds);
// The 32-bit volume serial number Windows reports for the volume (device major and minor folded).
inline DWORD VolumeSerialOf(const FileFacts& facts) {
    return static_cast<DWORD>((facts.volume >> 32) << 20) ^ static_cast<DWORD>(facts.volume);
}

}  // namespace hl
