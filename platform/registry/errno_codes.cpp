/*
 * Turns an errno from the registry's own file work into a Win32 status: several errnos share one
 * code (EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED), and any errno not listed gives
 * ERROR_GEN_FAILURE.
 */
#include "registry/errno_codes.h"

#include <cerrno>

#include "win32/errors.h"

namespace hl::registry {

LSTATUS Win32FromErrno(int error) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: return ERROR_BUSY;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace hl::registry
