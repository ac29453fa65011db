#include "hl/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/native_path.h"
#include "hl/file_handle.h"
#include "hl/strings.h"
#include "win32/files.h"

namespace hl {

HANDLE OpenFolderForTreeRemoval(LPCWSTR path, std::u16string* heldPath) {
    if (!heldPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string native;
    DWORD error;
    if (!NativePath(path, &native, &error)) {
        SetLastError(error);
        return nullptr;
    }
    // O_PATH: holding the folder needs no right to read it; listing it later asks for that as usual.
    int fd = open(native.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        SetLastError(lstat(native.c_str(), &st) == 0 ? ERROR_DIRECTORY : PathErrorFromErrno(err, native));
        return nullptr;
    }
    HANDLE h = FileHandleFromDescriptor(fd, GENERIC_READ);
    if (!h) {
        close(fd);
        return nullptr;
    }
    // The kernel resolves this through the descriptor, not through any name.
    *heldPath = Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
    return h;
}

}  // namespace hl
