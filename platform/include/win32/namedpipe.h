// Named pipes "\\.\pipe\NAME" and anonymous pipes.
// A named pipe is a Unix seqpacket socket in the runtime folder's pipe directory, so message
// boundaries hold. Without a security descriptor only root and the creator (the creating thread's
// user, also while it impersonates) may connect: the server checks each client's credentials before
// it takes the connection. The client end is opened with CreateFileW on the pipe's name.
// Pipe handles are waitable: they are signalled while data, or the other end's close, waits to be
// read, so a reader can wait on a pipe and a process together. A server instance that has no
// client yet is signalled while a client waits, and the wait connects it (ConnectNamedPipe then
// reports ERROR_PIPE_CONNECTED). Reads, writes and peeks on such an instance also take a waiting
// client, as on Windows, where a client that opens the pipe is connected at once.
// Names compare as Windows compares them: case-insensitive, trailing blanks and dots dropped.
// The instances of a name live in one process; another process's live pipe of the same name makes
// CreateNamedPipeW fail with ERROR_ACCESS_DENIED. A security descriptor of its own, and overlapped
// I/O, are not offered (ERROR_NOT_SUPPORTED).
#pragma once

#include "win32/core.h"
#include "win32/files.h"

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_UNLIMITED_INSTANCES 255

// nOutBufferSize, nInBufferSize and nDefaultTimeOut are accepted and not used: the kernel sizes
// the socket's buffers. ERROR_PIPE_BUSY (231) when nMaxInstances instances exist; with
// FILE_FLAG_FIRST_PIPE_INSTANCE on an existing name, or another pipe type than the first
// instance's, ERROR_ACCESS_DENIED.
HL_API HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                               DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Waits for a client. FALSE with ERROR_PIPE_CONNECTED (535) when one came before the call (it is
// connected all the same); in PIPE_NOWAIT mode FALSE with ERROR_PIPE_LISTENING (536) when none is
// there yet. A client that came first and has closed since counts as connected too: what it wrote
// can still be read, then reads fail with ERROR_BROKEN_PIPE.
HL_API BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
// Ends the instance's connection: the client's reads end with ERROR_BROKEN_PIPE, the instance's own
// reads and writes fail with ERROR_PIPE_NOT_CONNECTED (233) until the next ConnectNamedPipe.
HL_API BOOL DisconnectNamedPipe(HANDLE hNamedPipe);
// lpMode: PIPE_READMODE_* | PIPE_WAIT or PIPE_NOWAIT; also on client ends (which start in byte
// read mode) and on anonymous pipes (byte mode only). The collection settings must be null.
// In no-wait mode a read with nothing waiting fails with ERROR_NO_DATA (232).
HL_API BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                                    LPDWORD lpCollectDataTimeout);
// Copies waiting bytes without taking them; *lpTotalBytesAvail is every byte waiting, and
// *lpBytesLeftThisMessage what the first message holds beyond the bytes copied (0 on byte pipes).
// Bytes are copied from the first message only. Once the other end is gone and nothing waits,
// FALSE with ERROR_BROKEN_PIPE.
HL_API BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                          LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// An anonymous byte pipe; either end can be a child's standard handle (FileDescriptorOf; both are
// closed on exec unless handed over). Reads end with ERROR_BROKEN_PIPE once every writer has
// closed; writes without a reader fail with ERROR_NO_DATA. nSize is not used.
HL_API BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
