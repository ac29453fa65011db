#include <gtest/gtest.h>

#include "win32/evntrace.h"

namespace {

struct Provider {
    TRACEHANDLE logger = 0;
    ULONG flags = 0;
    int enables = 0;
};

ULONG WINAPI Control(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
    auto* p = static_cast<Provider*>(context);
    if (code == WMI_ENABLE_EVENTS) {
        ++p->enables;
        p->logger = GetTraceLoggerHandle(buffer);
        p->flags = GetTraceEnableFlags(p->logger);
    }
    return ERROR_SUCCESS;
}

const GUID kControl = {0xE2D163E8, 0x791B, 0x4BB0, {0xAA, 0xBE, 0xFE, 0xDF, 0x5E, 0x91, 0xB5, 0xA5}};
const GUID kMessage = {0x1B75D782, 0x1FAB, 0x3614, {0x64, 0x9E, 0x1D, 0x91, 0x68, 0x62, 0xB3, 0x4A}};

}  // namespace

TEST(EventTracing, RegisteredProviderIsEnabledForEveryFlagAndCanTrace) {
    Provider p;
    TRACEHANDLE registration = 0;
    TRACE_GUID_REGISTRATION reg{&kMessage, nullptr};
    ASSERT_EQ(ERROR_SUCCESS, RegisterTraceGuidsW(Control, &p, &kControl, 1, &reg, nullptr, nullptr, &registration));
    EXPECT_EQ(1, p.enables);
    EXPECT_NE(0u, p.logger);
    EXPECT_EQ(0xFFFFFFFFu, p.flags);

    const char16_t source[] = u"CScriptTaskHandler";
    const char16_t message[] = u"traced record";
    EXPECT_EQ(ERROR_SUCCESS, TraceMessage(p.logger, TRACE_MESSAGE_SEQUENCE, &kMessage, 12, source,
                                          sizeof source - 2, message, sizeof message - 2, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, UnregisterTraceGuids(registration));
}

TEST(EventTracing, UnknownHandlesAreRefused) {
    EXPECT_EQ(ERROR_INVALID_HANDLE, TraceMessage(12345, 0, &kMessage, 10, nullptr));
    EXPECT_EQ(0u, GetTraceEnableFlags(12345));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, UnregisterTraceGuids(12345));
    TRACEHANDLE h;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegisterTraceGuidsW(nullptr, nullptr, &kControl, 0, nullptr, nullptr, nullptr, &h));
}
