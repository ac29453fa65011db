// The descriptor of a SECURITY_ATTRIBUTES, applied to a file or folder that a call has just made.
#pragma once

#include <sys/types.h>

#include "win32/types.h"

namespace hl {

// The mode to make an object with before its descriptor is applied: nothing at all when the
// descriptor sets the permissions, so the object is never wider at any moment than it ends up (a
// process that opened it in between would keep its descriptor); `usual` when there is none to apply.
mode_t CreationMode(const SECURITY_ATTRIBUTES* sa, mode_t usual);

// ERROR_SUCCESS when there is no descriptor or it was applied; otherwise the error, and the caller
// removes what it made, since Windows never leaves an object with other security than asked.
DWORD ApplyCreationSecurity(int fd, bool isDirectory, const SECURITY_ATTRIBUTES* sa);

}  // namespace hl
