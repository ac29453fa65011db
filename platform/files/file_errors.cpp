#include "files/file_errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/native_path.h"
#include "hl/errno_map.h"
#include "win32/core.h"

namespace hl {

DWORD FileErrorFromErrno(int err) {
    // The file calls open with O_NOFOLLOW, so ELOOP is a symbolic link they refused to follow.
    return err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
}

DWORD MissingNameError(const std::string& path) {
    struct stat st;
    if (stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD PathErrorFromErrno(int err, const std::string& path) {
    if (err == ENOENT || err == ENOTDIR) return MissingNameError(path);
    return FileErrorFromErrno(err);
}

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace hl
