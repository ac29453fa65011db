/*
 * Publishes log records through Windows event tracing. Register passes the object itself as the
 * context of the static Control callback. The callback keeps the session's logger handle and
 * enable flags in atomics. Trace reads those atomics to decide whether to send anything.
 */
#include "agentlog_tracing.h"

namespace qam {

namespace {

// {E2D163E8-791B-4BB0-AABE-FEDF5E91B5A5}
constexpr GUID kControlGuid = {0xE2D163E8, 0x791B, 0x4BB0, {0xAA, 0xBE, 0xFE, 0xDF, 0x5E, 0x91, 0xB5, 0xA5}};
// {1B75D782-1FAB-3614-649E-1D916862B34A}
constexpr GUID kMessageGuid = {0x1B75D782, 0x1FAB, 0x3614, {0x64, 0x9E, 0x1D, 0x91, 0x68, 0x62, 0xB3, 0x4A}};

// 0 for a severity that has no message of its own.
USHORT MessageNumberOf(DWORD severity) {
    switch (severity) {
        case 1: return 10;
        case 2: return 11;
        case 4: return 12;
        case 8: return 13;
        case 16: return 14;
        case 32: return 15;
        default: return 0;
    }
}

size_t ByteLength(LPCWSTR text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n * sizeof(WCHAR);
}

}  // namespace

// Enabling stores the session's flags and logger; disabling zeroes both, so Trace stops at once.
// Other request codes are accepted and ignored.
ULONG WINAPI LogTraceProvider::Control(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
    auto* self = static_cast<LogTraceProvider*>(context);
    if (code == WMI_ENABLE_EVENTS) {
        TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        self->enabledFlags_.store(GetTraceEnableFlags(logger));
        self->logger_.store(logger);
    } else if (code == WMI_DISABLE_EVENTS) {
        self->enabledFlags_.store(0);
        self->logger_.store(0);
    }
    return ERROR_SUCCESS;
}

bool LogTraceProvider::Register() {
    // A second call after a success returns true without registering again.
    if (registered_.load()) return true;
    TRACE_GUID_REGISTRATION message{&kMessageGuid, nullptr};
    if (RegisterTraceGuidsW(&Control, this, &kControlGuid, 1, &message, nullptr, nullptr, &registration_) !=
        ERROR_SUCCESS)
        return false;
    registered_.store(true);
    return true;
}

void LogTraceProvider::Unregister() {
    // exchange lets only one caller through to unregister.
    if (!registered_.exchange(false)) return;
    enabledFlags_.store(0);
    logger_.store(0);
    UnregisterTraceGuids(registration_);
}

void LogTraceProvider::Trace(DWORD severity, LPCWSTR source, LPCWSTR message) {
    USHORT number = MessageNumberOf(severity);
    TRACEHANDLE logger = logger_.load();
    // Severities are single bits, so a record goes out only when the session enabled its bit:
    // severity 4 needs flag bit 4. Lengths are in bytes without the terminator.
    if (!number || !logger || !(enabledFlags_.load() & severity)) return;
    static constexpr WCHAR kNull[] = u"NULL";
    if (!source) source = kNull;
    if (!message) message = kNull;
    TraceMessage(logger, TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID, &kMessageGuid, number,
                 static_cast<const void*>(source), ByteLength(source), static_cast<const void*>(message),
                 ByteLength(message), static_cast<const void*>(nullptr));
}

}  // namespace qam
