#include "hl/trusted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "files/creation_security.h"
#include "files/file_errors.h"
#include "files/native_path.h"
#include "files/trusted_walk.h"
#include "hl/unique_fd.h"
#include "hl/file_handle.h"
#include "hl/strings.h"
#include "security/posix_acl.h"
#include "win32/files.h"

namespace hl {

namespace {

constexpr mode_t kMadeFolderMode = 0755;
constexpr int kHold = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether anyone but root and root's group may write to the open object, as its ACL (or mode) says.
bool OthersMayWrite(int fd, const struct stat& st, bool* mayWrite) {
    sec::PosixAcl acl;
    if (!sec::ReadAccessAcl(fd, &acl)) return false;
    bool others = (acl.other & 2) || ((acl.groupObj & 2) && st.st_gid != 0);
    for (const auto& [uid, bits] : acl.users) others = others || ((bits & 2) && uid != 0);
    for (const auto& [gid, bits] : acl.groups) others = others || ((bits & 2) && gid != 0);
    *mayWrite = others;
    return true;
}

// ERROR_SUCCESS when the open folder is root's alone, or (not the last) a sticky folder of root's
// that keeps others from replacing root's entries.
DWORD CheckFolder(int fd, bool last) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FileErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return last ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
    if (st.st_uid != 0) return ERROR_ACCESS_DENIED;
    bool othersMayWrite = true;
    if (!OthersMayWrite(fd, st, &othersMayWrite)) return FileErrorFromErrno(errno);
    if (!othersMayWrite) return ERROR_SUCCESS;
    return !last && (st.st_mode & S_ISVTX) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// What a name that could not be held as a folder is.
DWORD HoldError(int folder, const std::string& name, int err, bool last) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (!S_ISDIR(st.st_mode)) return last ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
    }
    if (err == ENOENT) return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return FileErrorFromErrno(err);
}

// Makes the folder `name` in the held folder and holds it: a folder on the way with mode 0755, the
// last with the descriptor of sa. -1 with *error set; ERROR_ALREADY_EXISTS when someone made it first.
int MakeFolder(int folder, const std::string& name, const SECURITY_ATTRIBUTES* sa, DWORD* error) {
    const mode_t mode = CreationMode(sa, kMadeFolderMode);
    if (mkdirat(folder, name.c_str(), mode) != 0) {
        *error = errno == EEXIST ? ERROR_ALREADY_EXISTS : FileErrorFromErrno(errno);
        return -1;
    }
    UniqueFd made(openat(folder, name.c_str(), kHold));
    if (made.get() < 0) {
        *error = FileErrorFromErrno(errno);
        return -1;
    }
    if (sa && sa->lpSecurityDescriptor)
        *error = ApplyCreationSecurity(made.get(), true, sa);
    else  // the umask may have taken bits away: a folder is only ever widened to its mode, never narrowed
        *error = chmod(FdPath(made.get()).c_str(), mode) == 0 ? ERROR_SUCCESS : FileErrorFromErrno(errno);
    if (*error != ERROR_SUCCESS) {
        unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        return -1;
    }
    return made.release();
}

}  // namespace

int WalkTrusted(const std::string& native, const SECURITY_ATTRIBUTES* lastFolder, bool create, bool* existed,
                DWORD* error) {
    UniqueFd folder(open("/", kHold));
    if (folder.get() < 0) {
        *error = FileErrorFromErrno(errno);
        return -1;
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < native.size();) {
        size_t end = native.find('/', at);
        if (end == std::string::npos) end = native.size();
        if (end > at && std::string_view(native).substr(at, end - at) != ".") names.emplace_back(native, at, end - at);
        at = end + 1;
    }
    *existed = true;
    if ((*error = CheckFolder(folder.get(), names.empty())) != ERROR_SUCCESS) return -1;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        UniqueFd next(openat(folder.get(), names[i].c_str(), kHold));
        if (next.get() < 0 && errno == ENOENT && create) {
            next.reset(MakeFolder(folder.get(), names[i], last ? lastFolder : nullptr, error));
            if (next.get() < 0 && *error != ERROR_ALREADY_EXISTS) return -1;
            if (next.get() >= 0 && last) *existed = false;
            if (next.get() < 0) next.reset(openat(folder.get(), names[i].c_str(), kHold));
        }
        if (next.get() < 0) {
            *error = HoldError(folder.get(), names[i], errno, last);
            return -1;
        }
        if ((*error = CheckFolder(next.get(), last)) != ERROR_SUCCESS) return -1;
        folder.reset(next.release());
    }
    return folder.release();
}

HANDLE OpenTrustedFolder(LPCWSTR path, const SECURITY_ATTRIBUTES* lastFolder, BOOL create, std::u16string* heldPath) {
    std::string native;
    DWORD error;
    if (!heldPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!NativePath(path, &native, &error)) {
        SetLastError(error);
        return nullptr;
    }
    if (native[0] != '/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    bool existed = true;
    int fd = WalkTrusted(native, lastFolder, create, &existed, &error);
    if (fd < 0) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE h = FileHandleFromDescriptor(fd, GENERIC_READ);
    if (!h) {
        close(fd);
        return nullptr;
    }
    *heldPath = Utf8ToUtf16(FdPath(fd));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenRootOnlyFile(LPCWSTR path) {
    std::string native;
    DWORD error;
    if (!NativePath(path, &native, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const std::string leaf = LeafOf(native);
    if (native[0] != '/' || leaf.empty() || native.back() == '/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = true;
    UniqueFd folder(WalkTrusted(ParentOf(native), nullptr, false, &existed, &error));
    if (folder.get() < 0) {
        SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    // Looked at before it is opened for reading: opening a FIFO would wait for a writer, and a
    // device may act on being opened.
    UniqueFd file(openat(folder.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : FileErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        SetLastError(FileErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 || (st.st_mode & 077) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Reopened through the descriptor just checked, so it is the same file whatever its name is now.
    int fd = open(FdPath(file.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(FileErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = FileHandleFromDescriptor(fd, GENERIC_READ);
    if (!h) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace hl
