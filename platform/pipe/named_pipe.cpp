// The Win32 named-pipe calls, and the opener through which CreateFileW reaches a pipe's server.
#include "hl/file_handle.h"
#include "pipe/pipe_end.h"
#include "pipe/pipe_names.h"

namespace hl::pipe {

namespace {

// Checks the arguments and handles of the Win32 named-pipe calls, then passes the work to the
// server and client pipe ends; a failure becomes the thread's last error together with FALSE or
// INVALID_HANDLE_VALUE. The comma expression registers OpenClient while statics are initialised,
// so no call is needed before CreateFileW can open a pipe.
[[maybe_unused]] const bool g_openerSet = (SetPipeClientOpener(&OpenClient), true);

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// ERROR_SUCCESS gives TRUE; any other code is stored as the last error and gives FALSE.
BOOL Result(DWORD error) { return error == ERROR_SUCCESS ? TRUE : FailWith(error); }

// Flags outside this set fail as invalid parameters. FILE_FLAG_OVERLAPPED is in the set only so
// that it can be reported as ERROR_NOT_SUPPORTED.
constexpr DWORD kOpenModes = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH |
                             FILE_FLAG_OVERLAPPED;
constexpr DWORD kPipeModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT;

}  // namespace

}  // namespace hl::pipe

using namespace hl;
using namespace hl::pipe;

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD, DWORD,
                        DWORD, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    std::u16string normalised;
    DWORD error = ERROR_SUCCESS;
    // The name is checked first, then the flags, then features this layer lacks.
    // PIPE_ACCESS_DUPLEX holds both direction bits, so the test fails only when neither is set. A
    // message read mode on a byte pipe is refused, as is an instance count of 0.
    if (!NormalisePipeName(lpName, &normalised))
        error = ERROR_INVALID_NAME;
    else if ((dwOpenMode & ~kOpenModes) || !(dwOpenMode & PIPE_ACCESS_DUPLEX) || (dwPipeMode & ~kPipeModes) ||
             nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES ||
             ((dwPipeMode & PIPE_READMODE_MESSAGE) && !(dwPipeMode & PIPE_TYPE_MESSAGE)))
        error = ERROR_INVALID_PARAMETER;
    else if (dwOpenMode & FILE_FLAG_OVERLAPPED)
        error = ERROR_NOT_SUPPORTED;  // no overlapped I/O in this layer
    else if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor)
        error = ERROR_NOT_SUPPORTED;  // only the default rule: root and the creator
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return CreateServerInstance(normalised, dwOpenMode, dwPipeMode, nMaxInstances);
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    if (lpOverlapped) return FailWith(ERROR_NOT_SUPPORTED);
    if (auto server = LookupHandleAs<ServerPipeEnd>(hNamedPipe)) return Result(server->Connect());
    // A pipe handle that is not a server end gives ERROR_INVALID_FUNCTION, and any other handle
    // gives ERROR_INVALID_HANDLE.
    return FailWith(LookupHandleAs<PipeObject>(hNamedPipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
    if (auto server = LookupHandleAs<ServerPipeEnd>(hNamedPipe)) return Result(server->Disconnect());
    return FailWith(LookupHandleAs<PipeObject>(hNamedPipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
}

BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                             LPDWORD lpCollectDataTimeout) {
    auto pipe = LookupHandleAs<PipeObject>(hNamedPipe);
    if (!pipe) return FailWith(ERROR_INVALID_HANDLE);
    // Collection settings belong to byte pipes across machines; every pipe here is local.
    if (lpMaxCollectionCount || lpCollectDataTimeout) return FailWith(ERROR_INVALID_PARAMETER);
    // A null lpMode leaves the mode as it is and succeeds.
    return lpMode ? Result(pipe->SetMode(*lpMode)) : TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
    auto pipe = LookupHandleAs<PipeObject>(hNamedPipe);
    if (!pipe) return FailWith(ERROR_INVALID_HANDLE);
    PeekResult result;
    // The end may skip reading the next message when no buffer is given, unless the caller asks
    // for the bytes left in it.
    result.messageWanted = lpBytesLeftThisMessage != nullptr;
    DWORD error = pipe->Peek(lpBuffer, nBufferSize, &result);
    if (error != ERROR_SUCCESS) return FailWith(error);
    // Each output pointer may be null and is then skipped.
    if (lpBytesRead) *lpBytesRead = result.copied;
    if (lpTotalBytesAvail) *lpTotalBytesAvail = result.total;
    if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = result.leftInMessage;
    return TRUE;
}
