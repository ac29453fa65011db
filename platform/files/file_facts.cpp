/*
 * Converts statx results into the Windows view of a file. That view has attribute flags, FILETIMEs
 * counted in 100-nanosecond ticks since 1601, a size, a link count, and a volume and index pair.
 * StatNoFollow supplies the statx, and FactsFromStat builds the whole record with
 * AttributesFromMode and FileTimeFromUnix.
 */
#include "files/file_facts.h"

#include "win32/files.h"

namespace hl {

namespace {
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
}

bool StatNoFollow(int dirfd, const char* path, struct statx* st) {
    // An empty path stats dirfd itself through AT_EMPTY_PATH, as the handle queries do.
    int flags = AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH);
    return statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, st) == 0;
}

FILETIME FileTimeFromUnix(long long seconds, unsigned nanoseconds) {
    // Example: Unix time 0 with 0 ns gives 11644473600 × 10,000,000 = 116444736000000000 ticks;
    // nanoseconds below 100 are dropped.
    unsigned long long ticks = static_cast<unsigned long long>(seconds + kSecondsFrom1601To1970) * 10000000ULL +
                               nanoseconds / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesFromMode(mode_t mode, std::string_view leaf) {
    DWORD attributes = 0;
    if (S_ISLNK(mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
        if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
        // FIFOs, sockets and device nodes are no files to keep data in.
        if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
        if (IsReadOnlyMode(mode)) attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // A name like ".profile" is hidden; "." is too short and ".." is excluded, so neither is.
    if (leaf.size() > 1 && leaf[0] == '.' && leaf != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands alone only when nothing else applies, e.g. a writable regular
    // file with a plain name.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

FileFacts FactsFromStat(const struct statx& st, std::string_view leaf) {
    FileFacts f;
    f.attributes = AttributesFromMode(st.stx_mode, leaf);
    f.lastAccessTime = FileTimeFromUnix(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    f.lastWriteTime = FileTimeFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    // Where the file system gives no birth time, the creation time falls back to the last write
    // time.
    f.creationTime = (st.stx_mask & STATX_BTIME) ? FileTimeFromUnix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                                 : f.lastWriteTime;
    f.size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
    f.reparseTag = S_ISLNK(st.stx_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
    f.links = st.stx_nlink;
    // Major number in the high 32 bits, minor in the low 32.
    f.volume = (static_cast<ULONGLONG>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    f.index = st.stx_ino;
    return f;
}

}  // namespace hl
