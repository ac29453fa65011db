// Small helpers the pipe tests share: pipes made and opened in one call, one-call reads and writes,
// and the shared child-process helpers to run a client in.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "child_run.h"
#include "files/tests/files_fixture.h"

#include "win32/core.h"
#include "win32/files.h"
#include "win32/namedpipe.h"

namespace pipe_test {

using Handle = files_test::ScopedHandle;

inline Handle MakeServer(const char16_t* name, DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                         DWORD maxInstances = PIPE_UNLIMITED_INSTANCES, DWORD openMode = PIPE_ACCESS_DUPLEX) {
    return Handle(CreateNamedPipeW(name, openMode, pipeMode, maxInstances, 4096, 4096, 0, nullptr));
}

inline Handle OpenClient(const char16_t* name) {
    return Handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

inline bool Write(HANDLE h, const std::string& data) {
    DWORD done = 0;
    return WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) && done == data.size();
}

// One ReadFile into a buffer of `size` bytes: what it gave, and the result with its last error.
struct ReadResult {
    BOOL ok;
    DWORD error;
    std::string data;
};

inline ReadResult Read(HANDLE h, DWORD size) {
    std::string buffer(size, '\0');
    DWORD done = 0;
    SetLastError(0);
    BOOL ok = ReadFile(h, buffer.data(), size, &done, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    buffer.resize(done);
    return {ok, error, buffer};
}

using hl_test::Child;
using hl_test::RunInChild;
using hl_test::Signal;

}  // namespace pipe_test
