// The file pointer and the size of an open file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/file_object.h"

using namespace hl;

namespace {

// Moves the pointer; ERROR_SUCCESS or the Win32 error.
DWORD MovePointer(HANDLE h, LONGLONG distance, DWORD method, LONGLONG* position) {
    auto file = LookupFile(h);
    if (!file) return ERROR_INVALID_HANDLE;
    // FILE_BEGIN, FILE_CURRENT and FILE_END map to SEEK_SET, SEEK_CUR and SEEK_END; any other
    // method is ERROR_INVALID_PARAMETER.
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) return ERROR_INVALID_PARAMETER;
    off_t base = 0;
    // The base is worked out first and the move is made with SEEK_SET, so a negative target is
    // refused before the pointer changes.
    if (whence == SEEK_CUR) base = lseek(file->Fd(), 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat st;
        // FILE_END measures from the size fstat reports.
        base = fstat(file->Fd(), &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) return FileErrorFromErrno(errno);
    // Example: base 10 and distance -20 fail with ERROR_NEGATIVE_SEEK and leave the pointer where
    // it was; moving past the end is allowed.
    if (distance < 0 && base + distance < 0) return ERROR_NEGATIVE_SEEK;
    off_t result = lseek(file->Fd(), base + distance, SEEK_SET);
    if (result < 0) return FileErrorFromErrno(errno);
    *position = result;
    return ERROR_SUCCESS;
}

DWORD SizeOf(HANDLE h, LONGLONG* size) {
    auto file = LookupFile(h);
    if (!file) return ERROR_INVALID_HANDLE;
    struct stat st;
    if (fstat(file->Fd(), &st) != 0) return FileErrorFromErrno(errno);
    *size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    // Without a high part the distance is a signed 32-bit value; with one, the two form 64 bits.
    LONGLONG distance = lpDistanceToMoveHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(
                                                   static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                                                     static_cast<DWORD>(lDistanceToMove))
                                             : lDistanceToMove;
    LONGLONG position = 0;
    DWORD error = MovePointer(hFile, distance, dwMoveMethod, &position);
    // Without a high part the result must fit in 32 bits; a larger position is reported as
    // ERROR_INVALID_PARAMETER.
    if (error == ERROR_SUCCESS && !lpDistanceToMoveHigh && position > 0xFFFFFFFFLL) error = ERROR_INVALID_PARAMETER;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    // The high half of the new position goes back through the same pointer.
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    // The last error is cleared on success because a valid low part can equal
    // INVALID_SET_FILE_POINTER, and callers tell the two apart by GetLastError.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    LONGLONG position = 0;
    DWORD error = MovePointer(hFile, liDistanceToMove.QuadPart, dwMoveMethod, &position);
    if (error != ERROR_SUCCESS) return FailWith(error);
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LONGLONG size = 0;
    DWORD error = SizeOf(hFile, &size);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_FILE_SIZE;
    }
    // Example: a 5 GiB file gives high 1 and a returned low part of 1073741824.
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
    // Cleared for the same reason as in SetFilePointer: a real low part can equal
    // INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    LONGLONG size = 0;
    DWORD error = SizeOf(hFile, &size);
    if (error != ERROR_SUCCESS) return FailWith(error);
    if (lpFileSize) lpFileSize->QuadPart = size;
    return TRUE;
}
