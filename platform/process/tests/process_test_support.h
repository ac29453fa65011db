// Shared pieces of the process tests: starting a command with its output in a file, waiting for
// a process by id, and the path of the test child program.
#pragma once

#include <unistd.h>

#include <string>

#include "hl/strings.h"
#include "process_watch.h"
#include "test_root.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace process_test {

// The test child program, built beside the test.
inline std::string ChildProgram() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + "platform_process_child";
}

// A file in the test's root opened for the child's standard output and error.
inline HANDLE OutputFile(const std::string& path) {
    std::u16string wide = hl::Utf8ToUtf16(path);
    return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Started {
    BOOL ok = FALSE;
    DWORD error = 0;
    PROCESS_INFORMATION pi{};
};

// Starts `line` with stdout and stderr in `out` and stdin from `in` (when given), as the user of
// `token` when one is given.
inline Started Start(const std::u16string& line, DWORD flags = 0, HANDLE out = nullptr,
                     const char16_t* directory = nullptr, HANDLE in = nullptr, void* environment = nullptr,
                     HANDLE token = nullptr) {
    std::u16string buffer = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (in || out) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = si.hStdError = out;
    }
    Started s;
    SetLastError(0);
    s.ok = token ? CreateProcessAsUserW(token, nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, environment,
                                        directory, &si, &s.pi)
                 : CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, environment, directory,
                                  &si, &s.pi);
    s.error = GetLastError();
    return s;
}

// Waits for the process and gives its exit code (closing both handles).
inline DWORD Finish(const Started& s) {
    WaitForSingleObject(s.pi.hProcess, INFINITE);
    DWORD code = 0xDEAD;
    if (!GetExitCodeProcess(s.pi.hProcess, &code)) code = 0xBAD;
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
    return code;
}

using hl_test::EndsWithinAMinute;
using hl_test::Kill;
using hl_test::Running;

}  // namespace process_test
