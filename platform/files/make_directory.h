// One folder made as CreateDirectoryW makes it, shared with SHCreateDirectoryExW.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// ERROR_SUCCESS, or ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND (the parent is missing), or the error
// of applying the descriptor of sa (the folder is removed again then).
DWORD MakeDirectory(const std::string& path, const SECURITY_ATTRIBUTES* sa);

// A folder made on the way to the one asked for: its maker's, mode 0755 whatever the umask, never
// the descriptor meant for the last folder (a folder everyone may write to would let any user
// replace what is made below it). The same results as MakeDirectory.
DWORD MakeParentDirectory(const std::string& path);

}  // namespace hl
