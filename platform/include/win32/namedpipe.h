// Named pipes "\\.\pipe\NAME" and anonymous pipes.
// A named pipe is a Unix seqpacket socket in the runtime folder's pipe directory, so message
// boundaries hold. Without a security descriptor only root and the creator (the creating thread's
// user, also while it impersonates) may connect: the server checks each client's credentials before
// it takes the connection. The client end is opened with CreateFileW on the pipe's name.
// Pipe handles are waitable: they are signalled while data, or the other end's close, waits to be
// read, so a reader can wait on a pipe and a process together.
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

HL_API HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                               DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Waits for a client. FALSE with ERROR_PIPE_CONNECTED (535) when one came before the call (it is
// connected all the same); in PIPE_NOWAIT mode FALSE with ERROR_PIPE_LISTENING (536) when none is
// there yet.
HL_API BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
HL_API BOOL DisconnectNamedPipe(HANDLE hNamedPipe);
// lpMode: PIPE_READMODE_* | PIPE_WAIT or PIPE_NOWAIT.
HL_API BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                                    LPDWORD lpCollectDataTimeout);
// Copies waiting bytes without taking them; *lpTotalBytesAvail is every byte waiting, and
// *lpBytesLeftThisMessage what the first message holds beyond the bytes copied.
HL_API BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                          LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// An anonymous byte pipe; either end can be a child's standard handle.
HL_API BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
