// Reading, writing and flushing through a file handle.
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/file_object.h"

using namespace hl;

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    DWORD done = 0;
    // The count is zeroed before any check, so an early failure leaves 0 rather than what the
    // caller had there.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto file = LookupFile(hFile);
    if (!file) return FailWith(ERROR_INVALID_HANDLE);
    // A null buffer is accepted only for a transfer of zero bytes.
    if (!lpBuffer && nNumberOfBytesToRead) return FailWith(ERROR_INVALID_USER_BUFFER);
    DWORD error = file->Read(lpBuffer, nNumberOfBytesToRead, &done, lpOverlapped);
    // The count is reported even when the read fails, so a partial read shows how much arrived
    // first.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (error != ERROR_SUCCESS) return FailWith(error);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    DWORD done = 0;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto file = LookupFile(hFile);
    if (!file) return FailWith(ERROR_INVALID_HANDLE);
    if (!lpBuffer && nNumberOfBytesToWrite) return FailWith(ERROR_INVALID_USER_BUFFER);
    DWORD error = file->Write(lpBuffer, nNumberOfBytesToWrite, &done, lpOverlapped);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (error != ERROR_SUCCESS) return FailWith(error);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FailWith(ERROR_INVALID_HANDLE);
    DWORD error = file->Flush();
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FailWith(ERROR_INVALID_HANDLE);
    // The handle's Win32 access decides here, not the mode the descriptor was opened with.
    if (!(file->Access() & FILE_WRITE_DATA)) return FailWith(ERROR_ACCESS_DENIED);
    off_t position = lseek(file->Fd(), 0, SEEK_CUR);
    // ftruncate cuts or extends the file to the current pointer, e.g. pointer 100 on a 300-byte
    // file leaves 100 bytes, and pointer 500 grows it to 500.
    if (position < 0 || ftruncate(file->Fd(), position) != 0) return FailWith(FileErrorFromErrno(errno));
    return TRUE;
}
