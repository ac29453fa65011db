// The Windows version the library's version tests see. Linux stands for a current Windows workstation
// (10.0, not a server, not Server Core): the session model the platform gives (services in session 0,
// users in sessions of their own) is the one Windows has had since 6.0.
#pragma once

#include "win32/types.h"

namespace qam {

struct OsVersion {
    DWORD major;
    DWORD minor;
    bool server;
    bool serverCore;
};

const OsVersion& GetOsVersion();
// major.minor below the given version.
bool IsOsOlderThan(DWORD major, DWORD minor);
// "Newer than 6.0 workstation": 6.0 server and every later version.
bool IsOsNewerThanVistaWorkstation();

}  // namespace qam
