// Debug output, the debugger test, ExitProcess, DebugBreak, LocalAlloc and pointer encoding.
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "win32/core.h"

namespace {

struct ChildResult {
    int status;
    std::string output;  // what the child wrote to the descriptor that was redirected
};

// Runs `body` in a child whose descriptor `fd` (1 or 2) goes to a pipe.
ChildResult RunChild(int fd, const std::function<void()>& body) {
    int p[2];
    if (pipe(p) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], fd);
        body();
        _exit(0);
    }
    // The parent must close its write end, or read never sees end-of-file and the loop below
    // blocks.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, out};
}

TEST(Debug, WithoutADebuggerOutputStaysOffTheProgramsOwnStreams) {
    ChildResult r = RunChild(2, [] {
        // Exit code 3 marks a wrongly detected debugger, so that failure is told apart from stray
        // output.
        if (IsDebuggerPresent()) _exit(3);
        OutputDebugStringW(u"hearthline debug text\n");
        OutputDebugStringA("narrow debug text\n");
        // A null string must be accepted without output or a crash.
        OutputDebugStringW(nullptr);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.output, "");
}

TEST(Debug, UnderATracerOutputGoesToStandardError) {
    ChildResult r = RunChild(2, [] {
        // PTRACE_TRACEME makes the parent the tracer, and exit code 4 means the kernel refused
        // that. Under a tracer the wide text reaches stderr as UTF-8.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
        if (!IsDebuggerPresent()) _exit(3);
        OutputDebugStringW(u"caf\u00e9\n");
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.output, "caf\xc3\xa9\n");
}

TEST(Debug, ExitProcessFlushesAndExitsWithTheCode) {
    ChildResult r = RunChild(1, [] {
        // ExitProcess must flush stdio, and it ends the child before RunChild's _exit(0) is
        // reached.
        std::printf("pending output");  // buffered: stdout is a pipe
        ExitProcess(50);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 50);
    EXPECT_EQ(r.output, "pending output");
}

TEST(Debug, DebugBreakRaisesTheBreakpointSignal) {
    // EXPECT_EXIT runs DebugBreak in a death-test child, which must die of SIGTRAP.
    EXPECT_EXIT(DebugBreak(), ::testing::KilledBySignal(SIGTRAP), "");
}

TEST(Debug, LocalAllocAndPointerEncoding) {
    // LPTR memory is zero-filled. LocalFree returns null both on success and for a null pointer,
    // and a zero-byte allocation still yields a handle.
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);

    int x = 0;
    // An encoded pointer differs from the raw one and decodes back to it; null also round-trips.
    PVOID encoded = EncodePointer(&x);
    EXPECT_NE(encoded, static_cast<PVOID>(&x));
    EXPECT_EQ(DecodePointer(encoded), static_cast<PVOID>(&x));
    EXPECT_EQ(DecodePointer(EncodePointer(nullptr)), nullptr);
}

}  // namespace
