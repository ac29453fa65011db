// Event tracing: a provider registers its control GUID and sends messages; on Linux they go to
// syslog(3) (the journal on systemd hosts). The journal is always listening, so a registered
// provider is enabled at once, for every flag, through its request callback.
#pragma once

#include "win32/core.h"

typedef ULONGLONG TRACEHANDLE;
typedef TRACEHANDLE* PTRACEHANDLE;

typedef enum _WMIDPREQUESTCODE {
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9,
} WMIDPREQUESTCODE;

typedef ULONG(WINAPI* WMIDPREQUEST)(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize,
                                    PVOID Buffer);

typedef struct _TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;
} TRACE_GUID_REGISTRATION, *PTRACE_GUID_REGISTRATION;

// The buffer handed to the request callback with WMI_ENABLE_EVENTS; GetTraceLoggerHandle reads it.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONGLONG HistoricalContext;  // the logger handle
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;

#define TRACE_MESSAGE_SEQUENCE 1
#define TRACE_MESSAGE_GUID 2
#define TRACE_MESSAGE_COMPONENTID 4
#define TRACE_MESSAGE_TIMESTAMP 8
#define TRACE_MESSAGE_SYSTEMINFO 32

HL_API ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                                 ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                                 LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle);
HL_API ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);
HL_API TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer);
HL_API ULONG GetTraceEnableFlags(TRACEHANDLE TraceHandle);
HL_API BYTE GetTraceEnableLevel(TRACEHANDLE TraceHandle);
// The variable part is pairs of (const void* data, size_t length) closed by a null pointer. The
// record goes to syslog with the message number choosing the priority: 10 error, 11 warning,
// 12 information, 13 to 15 debug; wide (UTF-16) arguments are written as "arg1: arg2".
HL_API ULONG TraceMessage(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber,
                          ...);
