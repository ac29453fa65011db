// Terminal-services sessions: the login sessions of the machine under their Windows names.
//
// The sessions are logind's (sd-login) when the machine-state root is the machine itself and logind
// knows of user sessions; otherwise they are read from the utmp file below the machine-state root
// ("/var/run/utmp"), which is also where tests log users on. Session 0 is the services' session, as on
// Windows: it has no user, is always listed (WTSDisconnected) and holds every process that runs
// outside a login session.
//
// Session ids: a logind session is its numeric id ("3" is session 3; ids with a letter prefix, such
// as greeters' "c1", are 0x40000000 plus their number); a utmp login is the Linux session id of its
// record (ut_session, or the login process's id when that is 0). A process belongs to the login
// whose session leader (or login process) it descends from.
//
// The console session is the active session of seat0; with utmp it is the first live login on a
// console line ("console", "tty<N>" or an X display ":<N>"). Without one the console session id is
// 0xFFFFFFFF, as Windows reports a console nobody is attached to.
#pragma once

#include "win32/core.h"

#define WTS_CURRENT_SERVER ((HANDLE)NULL)
#define WTS_CURRENT_SERVER_HANDLE ((HANDLE)NULL)
#define WTS_CURRENT_SESSION ((DWORD)-1)
#define WTS_ANY_SESSION ((DWORD)-2)

typedef enum _WTS_CONNECTSTATE_CLASS {
    WTSActive,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit
} WTS_CONNECTSTATE_CLASS;

typedef struct _WTS_SESSION_INFOW {
    DWORD SessionId;
    LPWSTR pWinStationName;
    WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOW, *PWTS_SESSION_INFOW;

typedef enum _WTS_INFO_CLASS {
    WTSInitialProgram,
    WTSApplicationName,
    WTSWorkingDirectory,
    WTSOEMId,
    WTSSessionId,
    WTSUserName,
    WTSWinStationName,
    WTSDomainName,
    WTSConnectState,
    WTSClientBuildNumber,
    WTSClientName,
    WTSClientDirectory,
    WTSClientProductId,
    WTSClientHardwareId,
    WTSClientAddress,
    WTSClientDisplay,
    WTSClientProtocolType,
    WTSIdleTime,
    WTSLogonTime,
    WTSIncomingBytes,
    WTSOutgoingBytes,
    WTSIncomingFrames,
    WTSOutgoingFrames,
    WTSClientInfo,
    WTSSessionInfo,
    WTSSessionInfoEx,
    WTSConfigInfo,
    WTSValidationInfo,
    WTSSessionAddressV4,
    WTSIsRemoteSession
} WTS_INFO_CLASS;

// Only this machine is served: any other server handle gives ERROR_INVALID_HANDLE. Reserved must be
// 0 and Version 1 (ERROR_INVALID_PARAMETER otherwise). The array is one block: WTSFreeMemory.
HL_API BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                                  DWORD* pCount);
HL_API void WTSFreeMemory(PVOID pMemory);
HL_API DWORD WTSGetActiveConsoleSessionId(void);
// A primary token for the user logged on in the session. The caller must be LocalSystem (root):
// ERROR_PRIVILEGE_NOT_HELD (1314) otherwise. A session without a user (session 0, or one whose
// user has no account any more) gives ERROR_NO_TOKEN (1008); a session that does not exist
// ERROR_CTX_WINSTATION_NOT_FOUND (7022).
HL_API BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
// WTSSessionId, WTSConnectState (a DWORD each), WTSUserName, WTSDomainName (the computer name for a
// session with a user; empty for session 0) and WTSWinStationName ("Services" for session 0,
// "Console" for the console session, else the login's terminal line); WTS_CURRENT_SESSION is the
// caller's. Other classes give ERROR_NOT_SUPPORTED; a session that does not exist 7022. The buffer
// is released with WTSFreeMemory; *pBytesReturned counts the NUL of a text.
HL_API BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                        LPWSTR* ppBuffer, DWORD* pBytesReturned);
// The session of a process (0 outside any login session); a process that does not exist gives
// ERROR_INVALID_PARAMETER, as on Windows.
HL_API BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
