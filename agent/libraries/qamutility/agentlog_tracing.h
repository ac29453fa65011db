// Event-tracing mode of the agent log: the process registers as a trace provider and its records go
// to the operating system's event tracing instead of the file.
#pragma once

#include <atomic>

#include "win32/evntrace.h"

namespace qam {

class LogTraceProvider {
public:
    LogTraceProvider() = default;
    LogTraceProvider(const LogTraceProvider&) = delete;
    LogTraceProvider& operator=(const LogTraceProvider&) = delete;
    ~LogTraceProvider() { Unregister(); }

    // Registers the provider under the agent log's control GUID; false when tracing refused it.
    bool Register();
    void Unregister();

    // Traces one record when the consumer has enabled its severity's flag (severities 1 to 32 become
    // message numbers 10 to 15; others are not traced). A null text is traced as "NULL".
    void Trace(DWORD severity, LPCWSTR source, LPCWSTR message);

private:
    static ULONG WINAPI Control(WMIDPREQUESTCODE code, PVOID context, ULONG* size, PVOID buffer);

    TRACEHANDLE registration_ = 0;
    std::atomic<TRACEHANDLE> logger_{0};
    std::atomic<ULONG> enabledFlags_{0};
    std::atomic<bool> registered_{false};
};

}  // namespace qam
