// CreateFileW: Windows' dispositions over open(2), never through a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "files/creation_security.h"
#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/file_object.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "hl/file_handle.h"

namespace hl {

namespace {

std::atomic<PipeClientOpener> g_pipeOpener{nullptr};

bool IsPipeName(LPCWSTR name) {
    static constexpr char16_t kPrefix[] = u"\\\\.\\pipe\\";
    for (size_t i = 0; kPrefix[i]; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != kPrefix[i]) return false;
    }
    return true;
}

struct OpenRequest {
    int folderFd = AT_FDCWD;  // the holding folder when the name must stay pinned (delete-on-close)
    std::string name;         // relative to folderFd
    int accessFlags = 0;      // O_RDONLY, O_WRONLY, O_RDWR or O_PATH, with O_APPEND for append-only
    mode_t creationMode = 0666;
    bool backupSemantics = false;
};

int AccessFlags(DWORD access, DWORD flags) {
    bool read = access & FILE_READ_DATA;
    bool write = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
    int result = read && write ? O_RDWR : write ? O_WRONLY : read ? O_RDONLY : O_PATH;
    // A handle that may only append writes at the end whatever its pointer says, as on Windows.
    if ((access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA)) result |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH) result |= O_DSYNC;
    return result;
}

// Opening never waits: a FIFO under the name would hold open(2) until a reader came. The handle
// itself blocks as usual afterwards.
int Opened(int fd) {
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

int OpenExisting(const OpenRequest& r) {
    int fd = Opened(openat(r.folderFd, r.name.c_str(), r.accessFlags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd >= 0 || !r.backupSemantics || (errno != EISDIR && errno != EACCES)) return fd;
    // A folder handle serves for its attributes and times, whatever data access was asked for.
    int first = errno;
    fd = openat(r.folderFd, r.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = openat(r.folderFd, r.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) errno = first;
    return fd;
}

int CreateNew(const OpenRequest& r) {
    // A new file has no content to guard, so even a handle without data access may create it.
    int flags = (r.accessFlags & O_PATH) ? O_RDONLY : r.accessFlags;
    return Opened(openat(r.folderFd, r.name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                         r.creationMode));
}

// Opens by disposition; *created tells whether this call made the file. Returns -1 with errno.
int OpenByDisposition(const OpenRequest& r, DWORD disposition, bool* created) {
    *created = false;
    if (disposition == CREATE_NEW) {
        *created = true;
        return CreateNew(r);
    }
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return OpenExisting(r);
    // CREATE_ALWAYS and OPEN_ALWAYS: another process may create or remove the name between our
    // two attempts; a few rounds settle it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = OpenExisting(r);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = CreateNew(r);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EBUSY;
    return -1;
}

// Windows' rules for what an open may do with what it found.
DWORD CheckOpened(int fd, DWORD access, DWORD disposition, DWORD flags, bool created, struct stat* st) {
    if (fstat(fd, st) != 0) return FileErrorFromErrno(errno);
    if (S_ISLNK(st->st_mode)) return ERROR_ACCESS_DENIED;
    if (S_ISDIR(st->st_mode)) {
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
        if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) return ERROR_ACCESS_DENIED;
        if (flags & FILE_FLAG_DELETE_ON_CLOSE) return ERROR_NOT_SUPPORTED;
        return ERROR_SUCCESS;
    }
    bool write = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
    bool truncate = !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    if (!created && S_ISREG(st->st_mode) && IsReadOnlyMode(st->st_mode) && (write || truncate))
        return ERROR_ACCESS_DENIED;
    if (truncate) {
        if (!(access & FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
        if (ftruncate(fd, 0) != 0) return FileErrorFromErrno(errno);
        if ((flags & FILE_ATTRIBUTE_READONLY) && fchmod(fd, st->st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
            return FileErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void SetPipeClientOpener(PipeClientOpener opener) { g_pipeOpener.store(opener); }

}  // namespace hl

using namespace hl;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    uint32_t injected;
    if (TakeFault("CreateFileW", &injected)) return Fail(injected);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpFileName && IsPipeName(lpFileName)) {
        PipeClientOpener opener = g_pipeOpener.load();
        if (!opener) return Fail(ERROR_FILE_NOT_FOUND);
        return opener(lpFileName, dwDesiredAccess, dwFlagsAndAttributes);
    }
    std::string path;
    DWORD error;
    if (!NativePath(lpFileName, &path, &error)) return Fail(error);

    DWORD access = MapGenericFileAccess(dwDesiredAccess);
    OpenRequest request;
    request.name = path;
    request.accessFlags = AccessFlags(access, dwFlagsAndAttributes);
    request.creationMode =
        CreationMode(lpSecurityAttributes, (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
    request.backupSemantics = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
    bool deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
    if (deleteOnClose) {
        // Pin the folder, so the file removed at close is the one opened here.
        request.folderFd = open(ParentOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (request.folderFd < 0) return Fail(PathErrorFromErrno(errno, path));
        request.name = LeafOf(path);
    }
    auto releaseFolder = [&] {
        if (request.folderFd >= 0) close(request.folderFd);
    };

    bool created = false;
    int fd = OpenByDisposition(request, dwCreationDisposition, &created);
    if (fd < 0) {
        int err = errno;
        releaseFolder();
        if (err == EEXIST && dwCreationDisposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
        if (err == EISDIR) return Fail(ERROR_ACCESS_DENIED);
        return Fail(PathErrorFromErrno(err, path));
    }
    struct stat st;
    error = CheckOpened(fd, access, dwCreationDisposition, dwFlagsAndAttributes, created, &st);
    if (error == ERROR_SUCCESS && created) {
        error = ApplyCreationSecurity(fd, false, lpSecurityAttributes);
        if (error != ERROR_SUCCESS) unlinkat(request.folderFd, request.name.c_str(), 0);
    }
    if (error != ERROR_SUCCESS) {
        close(fd);
        releaseFolder();
        return Fail(error);
    }

    auto file = std::make_shared<FileObject>(fd, access, LeafOf(path), &st);
    if (deleteOnClose && file->Identity()) {
        MarkDeleteOnClose(*file->Identity(), request.folderFd, request.name);
        request.folderFd = -1;
    }
    releaseFolder();
    HANDLE handle = InsertHandle(std::move(file));
    bool existed = !created && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
