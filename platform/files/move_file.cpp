// MoveFileW and MoveFileExW: renames that never replace unless asked to.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/copy_contents.h"
#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "win32/files.h"

namespace {

using namespace hl;

// An atomic rename that fails with EEXIST when the target is there. File systems without
// RENAME_NOREPLACE get the same guarantee for files from link(2), which never replaces either.
int RenameNoReplace(const std::string& from, const std::string& to, bool isDirectory) {
    // With RENAME_NOREPLACE the kernel fails with EEXIST when the target is present, with no
    // window between a check and the rename.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL means the file system lacks the flag. Folders cannot be hard-linked, so for them the
    // failure is returned as is.
    if (errno != EINVAL || isDirectory) return -1;
    // link(2) fails with EEXIST on an existing target, so this keeps the no-replace rule.
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    // If the source cannot be unlinked, the new link is removed so the file does not stay under
    // both names. errno is restored so the caller sees the unlink's cause.
    if (unlink(from.c_str()) != 0) {
        int err = errno;
        unlink(to.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// A missing target (lstat fails) may be replaced. An existing folder, or a regular file with a
// read-only mode, is refused as Windows refuses them. lstat checks a link itself, not the file it
// points to.
DWORD ReplaceCheck(const std::string& to) {
    struct stat st;
    if (lstat(to.c_str(), &st) != 0) return ERROR_SUCCESS;
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// fsync on the parent folder makes the new name itself durable. Any failure to open or sync the
// folder is ignored.
void SyncFolderOf(const std::string& path) {
    int fd = open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

DWORD Move(LPCWSTR existing, LPCWSTR target, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return ERROR_NOT_SUPPORTED;
    if (!target) return ERROR_INVALID_PARAMETER;
    std::string from, to;
    DWORD error;
    // Whichever path fails to convert sets error, and that value is returned.
    if (!NativePath(existing, &from, &error) || !NativePath(target, &to, &error)) return error;
    struct stat source;
    // The source is examined with lstat, so a symbolic link is moved as the link.
    if (lstat(from.c_str(), &source) != 0) return PathErrorFromErrno(errno, from);
    bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    if (replace && (error = ReplaceCheck(to)) != ERROR_SUCCESS) return error;

    int result = replace ? rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to, S_ISDIR(source.st_mode));
    if (result != 0) {
        int err = errno;
        // Without MOVEFILE_REPLACE_EXISTING, both EEXIST and ENOTEMPTY mean the target is already
        // there.
        if (err == EEXIST || (err == ENOTEMPTY && !replace)) return ERROR_ALREADY_EXISTS;
        // With MOVEFILE_REPLACE_EXISTING, replacing a non-empty folder or putting a file over a
        // folder is reported as access denied.
        if (err == ENOTEMPTY || err == EISDIR) return ERROR_ACCESS_DENIED;
        if (err != EXDEV) return PathErrorFromErrno(err, to);
        // Crossing devices falls back to copying only when MOVEFILE_COPY_ALLOWED is set and the
        // source is a regular file.
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(source.st_mode)) return ERROR_NOT_SAME_DEVICE;
        error = CopyFileContents(from, to, replace);
        if (error == ERROR_FILE_EXISTS) return ERROR_ALREADY_EXISTS;
        if (error != ERROR_SUCCESS) return error;
        // The source is removed only after the copy succeeded, so a failed copy leaves the
        // original in place.
        if (unlink(from.c_str()) != 0) return FileErrorFromErrno(errno);
    }
    // Write-through syncs the target's folder on both the rename path and the copy path.
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(to);
    return ERROR_SUCCESS;
}

}  // namespace

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    uint32_t injected;
    // An injected fault fails the call before the file system is touched.
    if (TakeFault("MoveFileW", &injected)) return FailWith(injected);
    // MoveFileW never replaces an existing target but always allows a copy across devices.
    DWORD error = Move(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    uint32_t injected;
    if (TakeFault("MoveFileExW", &injected)) return FailWith(injected);
    DWORD error = Move(lpExistingFileName, lpNewFileName, dwFlags);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}
