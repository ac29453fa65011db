// Names of kernel objects. A service lives in session 0, whose local namespace is the global one,
// so "Global\X", "Local\X" and "X" name the same object. Named objects that other processes must
// see are files in the runtime folder of the machine-state root (object_files.h), so that two
// roots (parallel tests, examples) never meet.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// The object's name without its namespace prefix. False with a Win32 error for a name Windows
// would refuse (an unknown namespace, an empty name).
bool NormalizeObjectName(const WCHAR* name, std::u16string* normalized, DWORD* error);

// The file name of a named object of one kind ('m' mutex, 's' section). Distinct kinds get
// distinct names. False with ERROR_FILENAME_EXCED_RANGE when it does not fit a file name.
bool ObjectFileName(char kind, const std::u16string& normalized, std::string* fileName, DWORD* error);

}  // namespace hl
