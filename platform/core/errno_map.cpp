/*
 * Translates a POSIX errno value into the Win32 error code that callers of this layer expect.
 * Several errno values collapse onto one code, and any value not listed becomes ERROR_GEN_FAILURE.
 * SetLastErrorFromErrno stores that translation as the calling thread's last error.
 */
#include "hl/errno_map.h"

#include <cerrno>

#include "win32/core.h"

namespace hl {

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        // Zero maps to ERROR_SUCCESS, so passing an errno that was never set reports no error
        // instead of a generic failure.
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        // All three refusals collapse onto one code, so a caller cannot tell a permission problem
        // from a directory opened as a file.
        case EACCES:
        case EPERM:
        case EISDIR:  // opening a folder as a file is refused with this on the original
            return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ESRCH: return ERROR_INVALID_PARAMETER;  // as OpenProcess answers for a process that is gone
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case E2BIG: return ERROR_FILENAME_EXCED_RANGE;  // a command line over the limit
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBUSY: return ERROR_BUSY;
        // EAGAIN shares ERROR_BUSY with EBUSY; a caller that needs to retry cannot distinguish the
        // two from the code alone.
        case EAGAIN: return ERROR_BUSY;
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EIO: return ERROR_IO_DEVICE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ECHILD: return ERROR_WAIT_NO_CHILDREN;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case ESPIPE: return ERROR_SEEK_ON_DEVICE;
        case EMLINK: return ERROR_TOO_MANY_LINKS;
        case EFAULT: return ERROR_NOACCESS;
        case ENOTTY: return ERROR_INVALID_FUNCTION;
        case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;  // also ENOTSUP
        case EINTR: return ERROR_OPERATION_ABORTED;
        case ECANCELED: return ERROR_CANCELLED;
        case EDEADLK: return ERROR_POSSIBLE_DEADLOCK;
        case ERANGE: return ERROR_INSUFFICIENT_BUFFER;  // the reentrant lookups' "buffer too small"
        case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
        case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
        case ENOBUFS: return ERROR_NO_SYSTEM_RESOURCES;
        case ENODATA: return ERROR_NOT_FOUND;
        // A mutex whose owner died reports the abandoned-wait code rather than a failure, so
        // waiters can still treat the lock as acquired.
        case EOWNERDEAD: return ERROR_ABANDONED_WAIT_0;
        // The socket errors map to WSA codes, which live in the same last-error space as the
        // ERROR_ values above.
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ECONNRESET: return WSAECONNRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ENOTCONN: return WSAENOTCONN;
        case EADDRINUSE: return WSAEADDRINUSE;
        case ENETUNREACH: return WSAENETUNREACH;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        // Every errno not listed here, including negative values, lands on this single catch-all
        // code.
        default: return ERROR_GEN_FAILURE;
    }
}

// The errno is translated first, so the stored value is always one of the codes from the switch
// above.
void SetLastErrorFromErrno(int err) { SetLastError(Win32ErrorFromErrno(err)); }

}  // namespace hl
