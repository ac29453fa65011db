// Debug output, the debugger test, process exit and pointer encoding.
#include <sys/random.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// A tracer (gdb, strace) is what the original calls a debugger.
bool TracerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 10, "TracerPid:") == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
}

uintptr_t PointerCookie() {
    static const uintptr_t cookie = [] {
        uintptr_t c = 0;
        while (getrandom(&c, sizeof c, 0) != static_cast<ssize_t>(sizeof c)) {
        }
        return c;
    }();
    return cookie;
}

}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString) return;
    // With a debugger attached the text goes where the debugger shows it; otherwise to the system
    // log at debug level, which keeps it out of the program's own output.
    if (TracerAttached()) {
        std::fputs(lpOutputString, stderr);
        std::fflush(stderr);
    } else {
        syslog(LOG_DEBUG, "%s", lpOutputString);
    }
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString) return;
    OutputDebugStringA(hl::Utf16ToUtf8(lpOutputString).c_str());
}

BOOL IsDebuggerPresent(void) { return TracerAttached() ? TRUE : FALSE; }

void DebugBreak(void) { std::raise(SIGTRAP); }

void ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    _exit(static_cast<int>(uExitCode));
}

PVOID EncodePointer(PVOID Ptr) { return reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(Ptr) ^ PointerCookie()); }

PVOID DecodePointer(PVOID Ptr) { return reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(Ptr) ^ PointerCookie()); }
