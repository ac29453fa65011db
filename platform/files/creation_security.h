// The descriptor of a SECURITY_ATTRIBUTES, applied to a file or folder that a call has just made.
#pragma once

#include "win32/types.h"

namespace hl {

// ERROR_SUCCESS when there is no descriptor or it was applied; otherwise the error, and the caller
// removes what it made, since Windows never leaves an object with other security than asked.
DWORD ApplyCreationSecurity(int fd, bool isDirectory, const SECURITY_ATTRIBUTES* sa);

}  // namespace hl
