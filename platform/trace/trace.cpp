/*
 * Maps event-tracing provider calls onto the system log. Registration hands out one fixed logger
 * handle and enables the provider at once through its callback, and the enable queries answer only
 * for that handle. Each TraceMessage joins its text arguments into one syslog record, and any
 * other handle is refused.
 */
#include <syslog.h>

#include <cstdarg>
#include <string>

#include "hl/strings.h"
#include "win32/evntrace.h"

namespace {

// One logger stands for the journal; its handle only has to be recognisable.
constexpr TRACEHANDLE kJournalLogger = 0x4A4F55524E414CULL;
constexpr ULONG kAllFlags = 0xFFFFFFFFu;

// The message number picks the syslog level, and any number outside 10 to 12 is logged at debug
// level.
int PriorityOf(USHORT messageNumber) {
    switch (messageNumber) {
        case 10: return LOG_ERR;
        case 11: return LOG_WARNING;
        case 12: return LOG_INFO;
        default: return LOG_DEBUG;
    }
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid, ULONG,
                          PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR, PTRACEHANDLE RegistrationHandle) {
    if (!RequestAddress || !ControlGuid || !RegistrationHandle) return ERROR_INVALID_PARAMETER;
    *RegistrationHandle = kJournalLogger;
    // The enable buffer is a WNODE_HEADER whose HistoricalContext carries the logger handle, which
    // GetTraceLoggerHandle reads back inside the callback.
    WNODE_HEADER header{};
    header.BufferSize = sizeof header;
    header.HistoricalContext = kJournalLogger;
    header.Guid = *ControlGuid;
    ULONG size = sizeof header;
    // The callback runs before registration returns, so the provider is already enabled once this
    // succeeds; the callback's result is not consulted.
    RequestAddress(WMI_ENABLE_EVENTS, RequestContext, &size, &header);
    return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle) {
    return RegistrationHandle == kJournalLogger ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer) {
    if (!Buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<TRACEHANDLE>(-1);
    }
    return static_cast<const WNODE_HEADER*>(Buffer)->HistoricalContext;
}

ULONG GetTraceEnableFlags(TRACEHANDLE TraceHandle) {
    SetLastError(TraceHandle == kJournalLogger ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return TraceHandle == kJournalLogger ? kAllFlags : 0;
}

BYTE GetTraceEnableLevel(TRACEHANDLE TraceHandle) { return TraceHandle == kJournalLogger ? 5 : 0; }

ULONG TraceMessage(TRACEHANDLE LoggerHandle, ULONG, LPCGUID, USHORT MessageNumber, ...) {
    if (LoggerHandle != kJournalLogger) return ERROR_INVALID_HANDLE;
    std::string text;
    va_list ap;
    va_start(ap, MessageNumber);
    // Arguments come in pairs, a UTF-16 pointer and a byte length, ended by a null pointer, and at
    // most 64 pairs are read. The pairs "CScriptTaskHandler" and "traced record" give
    // "CScriptTaskHandler: traced record".
    for (int i = 0; i < 64; ++i) {
        const void* data = va_arg(ap, const void*);
        if (!data) break;
        size_t length = va_arg(ap, size_t);
        if (!text.empty()) text += ": ";
        text += hl::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(data), length / sizeof(char16_t)));
    }
    va_end(ap);
    syslog(LOG_USER | PriorityOf(MessageNumber), "%s", text.c_str());
    return ERROR_SUCCESS;
}
