/*
 * Keeps a per-thread last error code, starting at zero in each thread.
 */
#include "win32/core.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
