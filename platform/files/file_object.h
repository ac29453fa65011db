// The kernel object behind a file handle: it owns a descriptor, which closes with the last handle.
// Other areas of the layer derive from it for handles that ReadFile and WriteFile serve differently
// (pipes keep their message boundaries).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "core/kernel_object.h"
#include "files/open_files.h"
#include "win32/files.h"

namespace hl {

// GENERIC_* rights spelt out as the FILE_* rights they stand for.
DWORD MapGenericFileAccess(DWORD access);

class FileObject : public KernelObject {
public:
    // Takes over fd; access is the handle's Win32 access. `known` spares a second fstat when the
    // opener has just made one.
    FileObject(int fd, DWORD access, std::string name = {}, const struct stat* known = nullptr);
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return fd_; }
    DWORD Access() const { return access_; }
    bool MayRead() const { return (access_ & FILE_READ_DATA) != 0; }
    bool MayWrite() const { return (access_ & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }
    // The name it was opened by, whose leading dot makes it hidden ("" when made from a descriptor).
    const std::string& Name() const { return name_; }
    // Identity of a file on disk, for delete-on-close; empty for pipes, devices and folders.
    const std::optional<FileIdentity>& Identity() const { return identity_; }

    // Each returns ERROR_SUCCESS or the Win32 error, with *done the bytes moved either way.
    virtual DWORD Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped);
    virtual DWORD Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped);
    virtual DWORD Flush();
    virtual DWORD Type() const;

private:
    int fd_;
    DWORD access_;
    std::string name_;
    std::optional<FileIdentity> identity_;
};

// The file object behind h, or null (the caller reports ERROR_INVALID_HANDLE).
std::shared_ptr<FileObject> LookupFile(HANDLE h);

}  // namespace hl
