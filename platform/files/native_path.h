// Wide Win32 paths as the native UTF-8 paths Linux opens.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace hl {

// False with ERROR_PATH_NOT_FOUND for a null or empty path, ERROR_INVALID_NAME for one holding an
// unpaired surrogate (it would turn into U+FFFD and name another file).
bool NativePath(LPCWSTR path, std::string* out, DWORD* error);
// The folder holding a name ("." for a bare name, "/" for a name in "/"); trailing "/" are ignored.
std::string ParentOf(std::string_view path);
// The last component, trailing "/" ignored ("" for "/").
std::string LeafOf(std::string_view path);

}  // namespace hl
