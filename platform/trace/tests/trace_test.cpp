/*
 * Runs the tracing layer end to end. A provider registers and is enabled at once through its
 * callback, and the messages it traces come out as system log records whose priority follows the
 * message number. A second test passes handles the layer never issued. Control is the provider
 * callback, and Provider keeps what it saw so the test can check it after registration returns.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "syslog_capture.h"
#include "win32/evntrace.h"

namespace {

struct Provider {
    TRACEHANDLE logger = 0;
    ULONG flags = 0;
    int enables = 0;
};

// On enable, the logger handle is read back from the buffer that registration passed in. That
// handle is then used for the flag query and for every later TraceMessage call, and enables counts
// the calls so a second enable shows up.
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

// Only the tail is compared because the system log puts its own prefix before the traced text.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(EventTracing, RegisteredProviderIsEnabledForEveryFlagAndItsMessagesReachTheSystemLog) {
    if (geteuid() != 0) GTEST_SKIP() << "catching the system log needs a mount namespace (root)";
    // Each message number goes out with its priority, the traced texts joined by ": ".
    hl_test::CapturedSyslog caught = hl_test::CaptureSyslog([] {
        // Each early return names the step that failed (10 registration, 11 enable state, 12
        // tracing, 13 unregistration), so a nonzero exitCode points to it.
        Provider p;
        TRACEHANDLE registration = 0;
        TRACE_GUID_REGISTRATION reg{&kMessage, nullptr};
        if (RegisterTraceGuidsW(Control, &p, &kControl, 1, &reg, nullptr, nullptr, &registration) != ERROR_SUCCESS)
            return 10;
        if (p.enables != 1 || p.logger == 0 || p.flags != 0xFFFFFFFFu) return 11;
        const char16_t source[] = u"CScriptTaskHandler";
        const char16_t message[] = u"traced record";
        const char16_t error[] = u"an error";
        // Lengths are in bytes without the terminator: sizeof source - 2 drops the final char16_t.
        // The argument list ends with nullptr where the next pointer would stand.
        if (TraceMessage(p.logger, TRACE_MESSAGE_SEQUENCE, &kMessage, 12, source, sizeof source - 2, message,
                         sizeof message - 2, nullptr) != ERROR_SUCCESS ||
            TraceMessage(p.logger, TRACE_MESSAGE_SEQUENCE, &kMessage, 10, error, sizeof error - 2, nullptr) !=
                ERROR_SUCCESS)
            return 12;
        return UnregisterTraceGuids(registration) == ERROR_SUCCESS ? 0 : 13;
    });
    ASSERT_EQ(caught.failure, "");
    EXPECT_EQ(caught.exitCode, 0);
    ASSERT_EQ(caught.messages.size(), 2u);
    // 14 is LOG_USER (8) plus LOG_INFO (6), which message number 12 maps to; 11 below is LOG_USER
    // plus LOG_ERR (3), for number 10.
    EXPECT_EQ(caught.messages[0].rfind("<14>", 0), 0u) << caught.messages[0];  // user, information
    EXPECT_TRUE(EndsWith(caught.messages[0], ": CScriptTaskHandler: traced record")) << caught.messages[0];
    EXPECT_EQ(caught.messages[1].rfind("<11>", 0), 0u) << caught.messages[1];  // user, error
    EXPECT_TRUE(EndsWith(caught.messages[1], ": an error")) << caught.messages[1];
}

TEST(EventTracing, UnknownHandlesAreRefused) {
    // 12345 is not the journal logger's handle, so each call refuses it; the null callback makes
    // registration fail before h is written.
    EXPECT_EQ(ERROR_INVALID_HANDLE, TraceMessage(12345, 0, &kMessage, 10, nullptr));
    EXPECT_EQ(0u, GetTraceEnableFlags(12345));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, UnregisterTraceGuids(12345));
    TRACEHANDLE h;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegisterTraceGuidsW(nullptr, nullptr, &kControl, 0, nullptr, nullptr, nullptr, &h));
}
