// CopyFileW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/copy_contents.h"
#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "win32/files.h"

namespace hl {

namespace {

// Closes the descriptor on every return path of CopyFileContents.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Copies until end of file (n == 0), first in kernel chunks of up to 1 GiB; the first refusal with
// one of the listed errors switches for good to a 64 KiB read/write loop.
DWORD CopyData(int from, int to) {
    bool kernelCopy = true;
    char buffer[65536];
    for (;;) {
        ssize_t n;
        if (kernelCopy) {
            n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            n = read(from, buffer, sizeof buffer);
            // Partial writes are resumed at the unwritten offset; a write returning 0 is reported
            // as ERROR_DISK_FULL.
            for (ssize_t written = 0; n > 0 && written < n;) {
                ssize_t w = write(to, buffer + written, n - written);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? FileErrorFromErrno(errno) : ERROR_DISK_FULL;
                written += w;
            }
        }
        // An interrupted read or kernel copy is retried from where the file offsets stand.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileErrorFromErrno(errno);
        if (n == 0) return ERROR_SUCCESS;
    }
}

// Opens the target for writing without following a link; *created tells whether it is new.
int OpenTarget(const std::string& to, bool replace, bool* created, DWORD* error) {
    *created = true;
    // O_EXCL with O_NOFOLLOW creates only a new regular file and never writes through a link; mode
    // 0600 holds until the source's bits are applied after the copy.
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
        *error = PathErrorFromErrno(errno, to);
        return -1;
    }
    // The name exists; without replace that ends the copy before anything is opened for writing.
    if (!replace) {
        *error = ERROR_FILE_EXISTS;
        return -1;
    }
    *created = false;
    // Reopening without O_CREAT fails on a link because of O_NOFOLLOW, so a link target is never
    // truncated.
    fd = open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // ENOENT here means the name was removed between the two opens.
    if (fd < 0) *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : FileErrorFromErrno(errno);
    return fd;
}

}  // namespace

DWORD CopyFileContents(const std::string& from, const std::string& to, bool replace) {
    Descriptor source;
    source.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (source.fd < 0) return PathErrorFromErrno(errno, from);
    struct stat sourceStat;
    // fstat on the open descriptor checks the very file that will be read, not whatever the name
    // points to later.
    if (fstat(source.fd, &sourceStat) != 0) return FileErrorFromErrno(errno);
    if (S_ISDIR(sourceStat.st_mode)) return ERROR_ACCESS_DENIED;

    bool created;
    DWORD error = ERROR_SUCCESS;
    Descriptor target;
    target.fd = OpenTarget(to, replace, &created, &error);
    if (target.fd < 0) return error;
    struct stat targetStat;
    if (fstat(target.fd, &targetStat) != 0) return FileErrorFromErrno(errno);
    if (!created) {
        // Truncating first would destroy the source when both names are one file.
        if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
            return ERROR_SHARING_VIOLATION;
        // Only an existing regular file that is not read-only may be overwritten.
        if (!S_ISREG(targetStat.st_mode) || IsReadOnlyMode(targetStat.st_mode)) return ERROR_ACCESS_DENIED;
        if (ftruncate(target.fd, 0) != 0) return FileErrorFromErrno(errno);
    }
    error = CopyData(source.fd, target.fd);
    // Only the 0777 bits are copied, so a source of 04755 gives 0755.
    if (error == ERROR_SUCCESS && fchmod(target.fd, sourceStat.st_mode & 0777) != 0) error = FileErrorFromErrno(errno);
    if (error == ERROR_SUCCESS) {
        // The access time is left alone and the modification time copied from the source; a
        // failure here does not fail the copy.
        struct timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
        futimens(target.fd, times);
    }
    // Only a file this call created is removed; an existing target that was truncated stays as it
    // is.
    if (error != ERROR_SUCCESS && created) unlink(to.c_str());
    return error;
}

}  // namespace hl

using namespace hl;

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    uint32_t injected;
    if (TakeFault("CopyFileW", &injected)) return FailWith(injected);
    std::string from, to;
    DWORD error;
    // Both names are converted before anything is touched; the error is that of whichever
    // conversion failed.
    if (!NativePath(lpExistingFileName, &from, &error) || !NativePath(lpNewFileName, &to, &error))
        return FailWith(error);
    // bFailIfExists is inverted into the replace flag.
    error = CopyFileContents(from, to, !bFailIfExists);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}
