/*
 * Exercises anonymous pipes through the Win32 calls: CreatePipe gives a read Handle and a write
 * Handle, and the Write and Read helpers move bytes between them. The pipe is a byte stream, so a
 * peek counts every byte waiting and reports nothing left in a message. Closing one end turns the
 * other end's calls into ERROR_BROKEN_PIPE or ERROR_NO_DATA, and the no-wait mode makes reads and
 * writes return at once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "hl/file_handle.h"
#include "pipe_test_support.h"
#include "win32/sync.h"

using namespace pipe_test;

namespace {

struct AnonymousPipe {
    Handle read, write;
};

// EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a value; on
// failure both Handles wrap nullptr and the test's later checks fail.
AnonymousPipe MakePipe() {
    HANDLE r = nullptr, w = nullptr;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0)) << GetLastError();
    return {Handle(r), Handle(w)};
}

TEST(AnonymousPipe, BytesFlowPeekLeavesThemAndTheWritersCloseEndsTheData) {
    AnonymousPipe p = MakePipe();
    ASSERT_TRUE(Write(p.write.get(), "hello "));
    ASSERT_TRUE(Write(p.write.get(), "world"));

    char buffer[8] = {};
    // left starts at 7, so the check below shows that the peek writes 0 for a byte pipe rather
    // than leaving the argument alone; total is 6 + 5 = 11 bytes from the two writes.
    DWORD read = 0, total = 0, left = 7;
    ASSERT_TRUE(PeekNamedPipe(p.read.get(), buffer, 4, &read, &total, &left));
    EXPECT_EQ(std::string(buffer, read), "hell");
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(left, 0u);

    ReadResult r = Read(p.read.get(), 64);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "hello world");  // a byte pipe keeps no boundaries
    ASSERT_TRUE(PeekNamedPipe(p.read.get(), nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(total, 0u);

    ASSERT_TRUE(Write(p.write.get(), "tail"));
    // Bytes written before the close are still read in full; only the read after them reports
    // ERROR_BROKEN_PIPE, and a peek then fails the same way.
    p.write.Close();
    EXPECT_EQ(Read(p.read.get(), 64).data, "tail");
    r = Read(p.read.get(), 64);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(PeekNamedPipe(p.read.get(), nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(AnonymousPipe, WritingWithoutAReaderFailsAndDoesNotEndTheProcess) {
    AnonymousPipe p = MakePipe();
    p.read.Close();
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(p.write.get(), "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST(AnonymousPipe, EachEndDoesOnlyItsOwnWork) {
    AnonymousPipe p = MakePipe();
    DWORD done = 0;
    char c = 0;
    EXPECT_FALSE(WriteFile(p.read.get(), "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(p.write.get(), &c, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // An anonymous end is no server instance, so a named-pipe call on it fails with
    // ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(ConnectNamedPipe(p.read.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(CreatePipe(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(AnonymousPipe, NoWaitReadsReturnAtOnce) {
    AnonymousPipe p = MakePipe();
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(p.read.get(), &mode, nullptr, nullptr));
    ReadResult r = Read(p.read.get(), 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(WaitForSingleObject(p.read.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(Write(p.write.get(), "now"));
    EXPECT_EQ(WaitForSingleObject(p.read.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(Read(p.read.get(), 8).data, "now");

    // A full pipe takes what fits and the write returns at once.
    ASSERT_TRUE(SetNamedPipeHandleState(p.write.get(), &mode, nullptr, nullptr));
    // 1 MiB outgrows what the pipe holds, so a no-wait write stores only part of it and reports
    // that count in done.
    std::string big(1 << 20, 'x');
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(p.write.get(), big.data(), static_cast<DWORD>(big.size()), &done, nullptr));
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, big.size());
    p.read.Close();
    EXPECT_FALSE(WriteFile(p.write.get(), "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

// Both ends are plain descriptors that a child can use as its standard handles, closed on exec
// unless the process area hands them over.
TEST(AnonymousPipe, DescriptorsReachAChild) {
    AnonymousPipe p = MakePipe();
    int readFd = hl::FileDescriptorOf(p.read.get());
    int writeFd = hl::FileDescriptorOf(p.write.get());
    ASSERT_GE(readFd, 0);
    ASSERT_GE(writeFd, 0);
    // Both descriptors are close-on-exec, yet the child below writes through writeFd: that flag
    // acts only at exec.
    EXPECT_TRUE(fcntl(readFd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(writeFd, F_GETFD) & FD_CLOEXEC);
    int code = RunInChild([writeFd] { return write(writeFd, "from child", 10) == 10 ? 0 : 1; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(p.read.get(), 64).data, "from child");
}

}  // namespace
