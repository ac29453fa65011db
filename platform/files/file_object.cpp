/*
 * The object behind a file handle owns one descriptor, maps the requested access to specific
 * FILE_* rights once at construction, and serves reads, writes, flushes and type queries. Reads
 * and writes loop in ReadAll and WriteAll. An OVERLAPPED selects pread and pwrite at its offset,
 * and afterwards the file pointer is set just past the bytes moved. Regular files report their
 * device and inode through NoteFileOpened when built and NoteFileClosed when destroyed, one close
 * for each open. Handles are found and made through the shared handle table.
 */
#include "files/file_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "hl/file_handle.h"

namespace hl {

namespace {

bool IsStream(int fd) {
    struct stat st;
    // Anything but a regular file, folder or block device counts as a stream: pipes, sockets and
    // character devices; a failed fstat counts as not a stream.
    return fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

long long OverlappedOffset(const OVERLAPPED* ov) {
    // Example: OffsetHigh 1 and Offset 16 give 4294967312.
    return static_cast<long long>((static_cast<ULONGLONG>(ov->OffsetHigh) << 32) | ov->Offset);
}

// A regular file gives all it has up to the size asked; a stream gives what is there now.
DWORD ReadAll(int fd, char* buffer, DWORD size, DWORD* done, long long offset) {
    bool stream = IsStream(fd);
    while (*done < size) {
        // A negative offset reads at the current pointer; otherwise each retry reads at the offset
        // plus the bytes already read.
        ssize_t n = offset < 0 ? read(fd, buffer + *done, size - *done)
                               : pread(fd, buffer + *done, size - *done, offset + *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A folder's descriptor answers EISDIR, reported as ERROR_INVALID_FUNCTION.
            return errno == EISDIR ? ERROR_INVALID_FUNCTION : FileErrorFromErrno(errno);
        }
        *done += static_cast<DWORD>(n);
        // Zero bytes means end of file. A stream stops after one successful read, so a pipe
        // holding 10 bytes returns 10 instead of waiting for the full size.
        if (n == 0 || stream) break;
    }
    return ERROR_SUCCESS;
}

DWORD WriteAll(int fd, const char* buffer, DWORD size, DWORD* done, long long offset) {
    while (*done < size) {
        ssize_t n = offset < 0 ? write(fd, buffer + *done, size - *done)
                               : pwrite(fd, buffer + *done, size - *done, offset + *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileErrorFromErrno(errno);
        }
        // Each pass advances by what the kernel took, so a short write is retried for the
        // remainder.
        if (n == 0) return ERROR_DISK_FULL;  // no progress and no reason: the device took nothing
        *done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD MapGenericFileAccess(DWORD access) {
    // Generic bits are dropped and replaced by the specific rights they stand for; all other bits
    // pass through unchanged.
    DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
    if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
    return mapped;
}

FileObject::FileObject(int fd, DWORD access, std::string name, const struct stat* known)
    : fd_(fd), access_(MapGenericFileAccess(access)), name_(std::move(name)) {
    struct stat st;
    // Without `known` one fstat is made here; if it fails the object simply gets no identity.
    if (!known && fstat(fd_, &st) == 0) known = &st;
    if (known && S_ISREG(known->st_mode)) {
        identity_ = FileIdentity{known->st_dev, known->st_ino};
        NoteFileOpened(*identity_);
    }
}

FileObject::~FileObject() {
    close(fd_);
    if (identity_) NoteFileClosed(*identity_);
}

DWORD FileObject::Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) {
    *done = 0;
    if (!MayRead()) return ERROR_ACCESS_DENIED;
    if (!overlapped) return ReadAll(fd_, static_cast<char*>(buffer), size, done, -1);
    long long offset = OverlappedOffset(overlapped);
    DWORD error = ReadAll(fd_, static_cast<char*>(buffer), size, done, offset);
    // A synchronous handle's pointer follows an I/O at an explicit offset, as on Windows.
    lseek(fd_, offset + *done, SEEK_SET);
    return error;
}

DWORD FileObject::Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) {
    *done = 0;
    if (!MayWrite()) return ERROR_ACCESS_DENIED;
    if (!overlapped) return WriteAll(fd_, static_cast<const char*>(buffer), size, done, -1);
    long long offset = OverlappedOffset(overlapped);
    DWORD error = WriteAll(fd_, static_cast<const char*>(buffer), size, done, offset);
    lseek(fd_, offset + *done, SEEK_SET);
    return error;
}

DWORD FileObject::Flush() {
    if (!MayWrite()) return ERROR_ACCESS_DENIED;
    if (fsync(fd_) == 0 || errno == EINVAL || errno == EROFS) return ERROR_SUCCESS;  // nothing cached
    return FileErrorFromErrno(errno);
}

DWORD FileObject::Type() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return FILE_TYPE_UNKNOWN;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    // Regular files, folders and block devices all report FILE_TYPE_DISK.
    return FILE_TYPE_DISK;
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupHandleAs<FileObject>(h); }

int FileDescriptorOf(HANDLE h) {
    auto file = LookupFile(h);
    if (!file) {
        // A descriptor cannot carry an error code, so -1 comes back with the last error set.
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return file->Fd();
}

HANDLE FileHandleFromDescriptor(int fd, DWORD access) {
    // The new object takes over fd, and the descriptor closes when the last reference to the
    // object goes.
    return InsertHandle(std::make_shared<FileObject>(fd, access));
}

}  // namespace hl
