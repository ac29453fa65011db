// Win32 codes for what the file system reports.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// The layer's errno mapping, with ELOOP as the refusal of a symbolic link (ERROR_ACCESS_DENIED).
DWORD FileErrorFromErrno(int err);
// A name that is not there: ERROR_FILE_NOT_FOUND when the folder that should hold it exists,
// ERROR_PATH_NOT_FOUND when the folder itself is missing or is not a folder, as Windows tells them.
DWORD MissingNameError(const std::string& path);
// FileErrorFromErrno, with ENOENT and ENOTDIR told apart by MissingNameError.
DWORD PathErrorFromErrno(int err, const std::string& path);
// Sets the last error and returns FALSE, the usual way out of a failing BOOL call.
BOOL FailWith(DWORD error);

}  // namespace hl
