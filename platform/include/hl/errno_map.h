// errno to Win32 error codes: every area of the layer reports a failed Linux call through these,
// so one errno always becomes the same Win32 code, as one NTSTATUS does on the original.
#pragma once

#include "win32/types.h"

namespace hl {

// 0 gives 0 (ERROR_SUCCESS); an errno without a closer counterpart gives ERROR_GEN_FAILURE (31).
DWORD Win32ErrorFromErrno(int err);
// SetLastError(Win32ErrorFromErrno(err)).
void SetLastErrorFromErrno(int err);

}  // namespace hl
