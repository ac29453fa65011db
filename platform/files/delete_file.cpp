// DeleteFileW: removes a name, a symbolic link itself rather than what it points at.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "win32/files.h"

using namespace hl;

BOOL DeleteFileW(LPCWSTR lpFileName) {
    uint32_t injected;
    // An injected fault fails the call before the path is even converted.
    if (TakeFault("DeleteFileW", &injected)) return FailWith(injected);
    std::string path;
    DWORD error;
    if (!NativePath(lpFileName, &path, &error)) return FailWith(error);
    struct stat st;
    // lstat, not stat, so a symbolic link is judged and removed as itself; a missing name maps to
    // file-not-found or path-not-found depending on its folder.
    if (lstat(path.c_str(), &st) != 0) return FailWith(PathErrorFromErrno(errno, path));
    if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    // Only regular files with no write bit anywhere count as read-only; links, devices and the
    // like skip this check.
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (unlink(path.c_str()) != 0) return FailWith(PathErrorFromErrno(errno, path));
    return TRUE;
}
