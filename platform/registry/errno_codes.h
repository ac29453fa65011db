// The Win32 code for an errno, for the registry's own file work (the databases, .reg files).
#pragma once

#include "win32/types.h"

namespace hl::registry {

LSTATUS Win32FromErrno(int error);

}  // namespace hl::registry
