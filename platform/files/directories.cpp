// Making and removing folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/creation_security.h"
#include "files/file_errors.h"
#include "files/make_directory.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "win32/files.h"

namespace hl {

DWORD MakeDirectory(const std::string& path, const SECURITY_ATTRIBUTES* sa) {
    // When the descriptor carries a DACL, CreationMode gives 0, so the folder exists with no
    // permission bits until the descriptor is applied below.
    if (mkdir(path.c_str(), CreationMode(sa, 0777)) != 0) {
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        // A missing or non-folder component can only be above the new name, so this is always
        // path-not-found, never file-not-found.
        if (errno == ENOENT || errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
        return FileErrorFromErrno(errno);
    }
    if (!sa || !sa->lpSecurityDescriptor) return ERROR_SUCCESS;
    DWORD error;
    // The folder may grant nobody anything yet; a path descriptor needs no right to it.
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = FileErrorFromErrno(errno);
    } else {
        error = ApplyCreationSecurity(fd, true, sa);
        close(fd);
    }
    // Any failure after mkdir removes the folder again, so the caller is never left with a folder
    // whose security differs from what was asked.
    if (error != ERROR_SUCCESS) rmdir(path.c_str());
    return error;
}

DWORD MakeParentDirectory(const std::string& path) {
    constexpr mode_t kParentMode = 0755;
    if (mkdir(path.c_str(), kParentMode) != 0) {
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        if (errno == ENOENT || errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
        return FileErrorFromErrno(errno);
    }
    // The umask can only have taken bits away, so the folder widens to its mode here, never narrows.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DWORD error = ERROR_SUCCESS;
    // For example, with umask 077 mkdir leaves 0700; fchmod on the opened folder brings it to
    // 0755. A failed open or fchmod is reported, but the folder stays.
    if (fd < 0 || fchmod(fd, kParentMode) != 0) error = FileErrorFromErrno(errno);
    if (fd >= 0) close(fd);
    return error;
}

}  // namespace hl

using namespace hl;

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    uint32_t injected;
    // An injected fault fails the call before the path is converted or anything is made.
    if (TakeFault("CreateDirectoryW", &injected)) return FailWith(injected);
    std::string path;
    DWORD error;
    if (!NativePath(lpPathName, &path, &error)) return FailWith(error);
    error = MakeDirectory(path, lpSecurityAttributes);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    uint32_t injected;
    if (TakeFault("RemoveDirectoryW", &injected)) return FailWith(injected);
    std::string path;
    DWORD error;
    if (!NativePath(lpPathName, &path, &error)) return FailWith(error);
    if (rmdir(path.c_str()) == 0) return TRUE;
    int err = errno;
    // Linux may answer a non-empty folder with either ENOTEMPTY or EEXIST; both become
    // ERROR_DIR_NOT_EMPTY.
    if (err == ENOTEMPTY || err == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    struct stat st;
    // ENOTDIR on a name that exists as something other than a folder is ERROR_DIRECTORY. ENOTDIR
    // caused by a parent that is not a folder falls through to path-not-found.
    if (err == ENOTDIR && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return FailWith(ERROR_DIRECTORY);
    return FailWith(PathErrorFromErrno(err, path));
}
