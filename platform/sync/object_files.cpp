#include "sync/object_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "hl/errno_map.h"
#include "hl/root.h"
#include "hl/unique_fd.h"
#include "sync/object_name.h"
#include "win32/core.h"

namespace hl {

namespace {

constexpr const char* kFolderChain[] = {"run", "hearthline", "objects"};
constexpr mode_t kFolderMode = 0755;
// How long an opener waits for a guard or presence byte that someone else holds. Legitimate holders
// keep them for a few system calls; past this only someone who means harm holds them.
constexpr auto kByteWait = std::chrono::milliseconds(500);

bool TryByteLock(int fd, short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Tries for a bounded while; false when someone still holds a conflicting lock.
bool BoundedByteLock(int fd, short type, off_t byte) {
    const auto end = std::chrono::steady_clock::now() + kByteWait;
    auto pause = std::chrono::microseconds(50);
    while (!TryByteLock(fd, type, byte)) {
        if (errno != EAGAIN && errno != EACCES) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
    return true;
}

// True when another open description (another handle, here or in another process) holds presence.
bool OthersPresent(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kObjectPresenceByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unsure: keep the object rather than lose it
    return fl.l_type != F_UNLCK;
}

bool RootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The objects folder, opened one component at a time without following links. Root makes what is
// missing (root's, 0755) when asked to and accepts only folders that are root's alone; for anyone
// else the folder's modes decide.
DWORD OpenObjectFolder(bool create, int* out) {
    const std::string root = MachineRoot();
    UniqueFd dir(open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    const bool asRoot = geteuid() == 0;
    for (const char* part : kFolderChain) {
        int next = openat(dir.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && asRoot) {
            if (mkdirat(dir.get(), part, kFolderMode) == 0)
                fchmodat(dir.get(), part, kFolderMode, 0);  // the umask does not narrow it
            else if (errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            next = openat(dir.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            if (errno == ENOENT) return create && !asRoot ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            return errno == ENOTDIR || errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
        }
        dir.reset(next);
        struct stat st;
        if (asRoot && (fstat(dir.get(), &st) != 0 || !RootOnly(st))) return ERROR_ACCESS_DENIED;
    }
    *out = dir.release();
    return ERROR_SUCCESS;
}

DWORD OpenFailure(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ELOOP:
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENXIO:
        case EWOULDBLOCK: return ERROR_INVALID_HANDLE;  // a FIFO or socket where a file belongs
        default: return Win32ErrorFromErrno(error);
    }
}

}  // namespace

DWORD OpenObjectFile(const ObjectFileRequest& request, ObjectFile* out) {
    std::u16string normalized;
    std::string fileName;
    DWORD error = ERROR_SUCCESS;
    if (!request.name || !*request.name) return ERROR_INVALID_PARAMETER;
    if (!NormalizeObjectName(request.name, &normalized, &error) ||
        !ObjectFileName(request.kind, normalized, &fileName, &error))
        return error;
    const bool create = request.disposition == ObjectDisposition::CreateOrOpen;
    int folderFd = -1;
    if ((error = OpenObjectFolder(create, &folderFd)) != ERROR_SUCCESS) return error;
    UniqueFd folder(folderFd);
    const bool asRoot = geteuid() == 0;

    // O_NONBLOCK: whatever sits under the name, opening it never waits.
    const int flags = (request.write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd file(openat(folder.get(), fileName.c_str(), flags));
    if (file.get() < 0 && errno == ENOENT && create) {
        file.reset(openat(folder.get(), fileName.c_str(), flags | O_CREAT | O_EXCL, request.mode));
        if (file.get() >= 0)
            fchmod(file.get(), request.mode);
        else if (errno == EEXIST)  // another creator came first
            file.reset(openat(folder.get(), fileName.c_str(), flags));
    }
    if (file.get() < 0) return OpenFailure(errno);
    struct stat st;
    if (fstat(file.get(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_INVALID_HANDLE;
    if (asRoot && (st.st_uid != 0 || st.st_nlink != 1 || (request.rootOnlyWrites && !RootOnly(st))))
        return ERROR_ACCESS_DENIED;

    // Only a writer may decide that the object is new and start it afresh; without the guard (held
    // too long by someone else) the decision is still made, just not serialised with other openers.
    const bool guarded = request.write && BoundedByteLock(file.get(), F_WRLCK, kObjectGuardByte);
    const bool existed = OthersPresent(file.get());
    if (!existed) {
        if (!create || !request.write) {
            if (guarded) TryByteLock(file.get(), F_UNLCK, kObjectGuardByte);
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        }
        if (request.initialise) request.initialise(file.get(), request.context);
    }
    // A shared lock waits only for someone holding presence exclusively, which no opener does.
    BoundedByteLock(file.get(), F_RDLCK, kObjectPresenceByte);
    if (guarded) TryByteLock(file.get(), F_UNLCK, kObjectGuardByte);
    out->fd = file.release();
    out->existed = existed;
    return ERROR_SUCCESS;
}

}  // namespace hl
