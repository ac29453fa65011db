// The plain invocation: "QamAgentDesktop.exe <user SID>", started by the library in the session of
// the interactive user before a named user's processes are put into that session.
#pragma once

#include "win32/types.h"

// 0 when the user may use the session's desktop, else the Win32 error.
DWORD GrantDesktopAccess(LPCWSTR userSid);
