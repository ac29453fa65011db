// Copying a file's contents and the parts of its metadata Windows carries along, shared by
// CopyFileW and a MoveFileW that crosses file systems.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// ERROR_SUCCESS, or: ERROR_FILE_EXISTS when `to` exists and !replace; ERROR_ACCESS_DENIED when the
// source is a folder or `to` is a folder, a read-only file or a symbolic link;
// ERROR_SHARING_VIOLATION when both names are the same file. A new `to` that could not be filled
// is removed again.
DWORD CopyFileContents(const std::string& from, const std::string& to, bool replace);

}  // namespace hl
