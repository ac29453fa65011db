// File handles for the other areas of the layer: processes hand a file's descriptor to a child as a
// standard handle, pipes wrap their sockets so ReadFile, WriteFile and CloseHandle work on them.
// Code above the layer never uses this.
#pragma once

#include "win32/types.h"

namespace hl {

// The descriptor behind a handle made by CreateFileW (or FileHandleFromDescriptor), or -1 with
// ERROR_INVALID_HANDLE when h is no such handle. The handle keeps owning it.
int FileDescriptorOf(HANDLE h);
// Wraps an open descriptor in a new handle that owns it (CloseHandle closes it); access is the
// Win32 access the handle grants (GENERIC_READ, GENERIC_WRITE, ...).
HANDLE FileHandleFromDescriptor(int fd, DWORD access);

// CreateFileW hands names that begin with "\\.\pipe\" to the pipe area's opener, which returns the
// client handle or INVALID_HANDLE_VALUE with the last error set. Without one such names give 2.
using PipeClientOpener = HANDLE (*)(const char16_t* name, DWORD access, DWORD flagsAndAttributes);
void SetPipeClientOpener(PipeClientOpener opener);

}  // namespace hl
