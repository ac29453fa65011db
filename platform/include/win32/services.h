// The service control manager: systemd's services through its D-Bus API. A service is a ".service"
// unit; its key name is the unit name without ".service" and its display name the unit's
// Description. Names are found whatever their case (an exact match first).
//
// States: inactive and failed are SERVICE_STOPPED, activating START_PENDING, deactivating
// STOP_PENDING, active and reloading RUNNING; a unit's freezer gives CONTINUE_PENDING (thawing),
// PAUSE_PENDING (freezing) and PAUSED (frozen). Pause and continue freeze and thaw the unit.
// Start types: automatic is an enabled unit, manual one that is not enabled, disabled one that
// refuses a manual start (or is masked). The logon account is the unit's User=, "LocalSystem" being
// root; the password is never stored. Every service is SERVICE_WIN32_OWN_PROCESS; the interactive
// bit is recorded and reported, and changes nothing (there are no desktops).
#pragma once

#include "win32/core.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;

#define SERVICES_ACTIVE_DATABASEW u"ServicesActive"

// Manager access
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
#define SC_MANAGER_ALL_ACCESS 0xF003F

// Service access
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS 0xF01FF

// Service types
#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

#define SERVICE_NO_CHANGE 0xFFFFFFFF

// Start types
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

// Error control
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_ERROR_SEVERE 0x00000002
#define SERVICE_ERROR_CRITICAL 0x00000003

// Controls
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005

// States
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

// Controls accepted
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;  // the unit's main process while it runs, else 0
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;

typedef struct _QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;    // the first ExecStart= command line
    LPWSTR lpLoadOrderGroup;    // ""
    DWORD dwTagId;
    LPWSTR lpDependencies;      // an empty list (two NULs)
    LPWSTR lpServiceStartName;  // "LocalSystem" or ".\name"
    LPWSTR lpDisplayName;       // the Description, or the key name when there is none
} QUERY_SERVICE_CONFIGW, *LPQUERY_SERVICE_CONFIGW;

// As root the manager is reached on systemd's private socket, otherwise on the system bus; no
// manager gives RPC_S_SERVER_UNAVAILABLE (1722). Only the local machine is served (another
// machine name gives 1722) and only the active database (another gives 1065). A caller that is not
// root asking for more than reading gets ERROR_ACCESS_DENIED.
HL_API SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// A name that cannot be a unit name (empty, too long, any character but letters, digits and
// ":-_.@") gives ERROR_INVALID_NAME and reaches nothing; an unknown one 1060.
HL_API SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// The key name of a service named by its display name (or by its key name in any case, giving its
// true case). *lpcchBuffer counts characters; a short buffer gives 122 and the length needed
// without the NUL; an unknown name 1060.
HL_API BOOL GetServiceKeyNameW(SC_HANDLE hSCManager, LPCWSTR lpDisplayName, LPWSTR lpServiceName,
                               LPDWORD lpcchBuffer);
// SC_STATUS_PROCESS_INFO only; a short buffer gives 122 with the size needed.
HL_API BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                 LPDWORD pcbBytesNeeded);
// A running (or starting) service gives 1056, a disabled one 1058. Arguments cannot be handed to a
// unit: any gives ERROR_NOT_SUPPORTED.
HL_API BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// Stop, pause, continue and interrogate. A stopped service gives 1062; a unit that cannot freeze
// refuses pause and continue with 1052. The status is filled whenever it can be read.
HL_API BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
// Changes the service type's interactive bit, the start type and the account; the password is
// never written anywhere. An account that does not exist (or is not written as ".\name",
// "HOST\name" or "LocalSystem") gives 1057. Binary path, group, dependencies and display name
// cannot be changed here (ERROR_NOT_SUPPORTED). Nothing is changed unless every part is valid.
HL_API BOOL ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                 LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR lpPassword,
                                 LPCWSTR lpDisplayName);
// A short buffer gives 122 with the size needed.
HL_API BOOL QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded);
HL_API BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// ---- the service's own side: dispatcher, control handler, status ---------------------------------
// The process is the service of a systemd unit (Type=notify): SetServiceStatus tells systemd through
// sd_notify (SERVICE_RUNNING is READY=1, SERVICE_STOP_PENDING STOPPING=1, a pending state's wait
// hint EXTEND_TIMEOUT_USEC), and SIGTERM or SIGINT reach the control handler as SERVICE_CONTROL_STOP
// once the service accepts it (a signal before that is ignored, as Windows refuses the control).
// Outside systemd (no NOTIFY_SOCKET) the same calls run the service in the foreground and the
// notifications go nowhere.
typedef struct SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;
typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD dwNumServicesArgs, LPWSTR* lpServiceArgVectors);
typedef DWORD (*LPHANDLER_FUNCTION_EX)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);

typedef struct _SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

// Runs the table's one service (a process is one unit: a second entry before the null one gives
// ERROR_NOT_SUPPORTED): its ServiceMain on a new thread, controls on the calling thread. Returns
// TRUE once the service has reported SERVICE_STOPPED and its ServiceMain has returned (or returned
// without reporting). One dispatcher per process: another call meanwhile gives 1056.
HL_API BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable);
// Only for the service the dispatcher runs (another name, or no dispatcher, gives 1083). The
// handler runs on the dispatcher's thread.
HL_API SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                           LPVOID lpContext);
// A handle that is not the dispatcher's gives ERROR_INVALID_HANDLE, a state outside 1..7 13.
HL_API BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);
