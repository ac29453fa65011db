// Network management: the workstation's logged-on user, from the same login sessions the
// terminal-services calls read (win32/wtsapi32.h).
#pragma once

#include "win32/core.h"

typedef DWORD NET_API_STATUS;
typedef WCHAR* LMSTR;
typedef const WCHAR* LMCSTR;

#define NERR_Success 0
#define NET_API_FUNCTION

typedef struct _WKSTA_USER_INFO_0 {
    LMSTR wkui0_username;
} WKSTA_USER_INFO_0, *PWKSTA_USER_INFO_0, *LPWKSTA_USER_INFO_0;

typedef struct _WKSTA_USER_INFO_1 {
    LMSTR wkui1_username;
    LMSTR wkui1_logon_domain;
    LMSTR wkui1_oth_domains;
    LMSTR wkui1_logon_server;
} WKSTA_USER_INFO_1, *PWKSTA_USER_INFO_1, *LPWKSTA_USER_INFO_1;

// Levels 0 and 1 (ERROR_INVALID_LEVEL otherwise); reserved must be null (ERROR_INVALID_PARAMETER).
// The user is the one logged on in the caller's session; a caller outside any login session (a
// service) gets the console session's user, or else the first active session's. Nobody logged on
// gives ERROR_NOT_LOGGED_ON (1245). The domain and logon server are the computer name, the other
// domains empty. The buffer is released with NetApiBufferFree.
HL_API NET_API_STATUS NetWkstaUserGetInfo(LMSTR reserved, DWORD level, LPBYTE* bufptr);
HL_API NET_API_STATUS NetApiBufferFree(LPVOID Buffer);
