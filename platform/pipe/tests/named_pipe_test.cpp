/*
 * Drives named pipes end to end through CreateNamedPipeW, CreateFileW and the helpers MakeServer,
 * OpenClient, Read and Write, mostly on the one name kName. The tests cover message boundaries and
 * ERROR_MORE_DATA remainders, byte and no-wait modes, and how ConnectNamedPipe reports a client
 * that came first. They also cover peeks, waits mixed with events, name normalisation, instance
 * limits, disconnects, other processes on either end, a root too long for a socket path, and the
 * pipe directory's modes. Each test must leave no instance open, since the next one reuses the
 * name and the directory test counts exactly one socket file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <deque>

#include <gtest/gtest.h>

#include "hl/file_handle.h"
#include "hl/root.h"
#include "hl/strings.h"
#include "pipe/pipe_names.h"
#include "pipe_test_support.h"
#include "test_root.h"
#include "win32/sync.h"

using namespace pipe_test;

namespace {

// Shared by most tests, so an instance a test left open would keep the name taken for the next
// test.
constexpr char16_t kName[] = u"\\\\.\\pipe\\HearthlineTestPipe";

// The socket file is named after the first half of the SHA-256 digest of the name as Windows
// compares it, so that every version of the agent and its proxy meet at the same file.
TEST(NamedPipe, TheSocketFileIsNamedAfterTheNormalisedName) {
    std::u16string normalised;
    // Normalising drops the trailing dot and blank and upper-cases what is left, giving "MY PIPE";
    // the file name is "p" followed by 32 hex digits, one pair for each of the first 16 digest
    // bytes.
    ASSERT_TRUE(hl::pipe::NormalisePipeName(u"\\\\.\\pipe\\my pipe. ", &normalised));
    EXPECT_EQ(hl::pipe::SocketFileName(normalised), "paed8890fdb891491442ac8d2142af88a");
}

TEST(NamedPipe, MessagesKeepTheirBoundariesAndALongOneComesInPieces) {
    Handle server = MakeServer(kName);
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client = OpenClient(kName);
    ASSERT_TRUE(client.valid()) << GetLastError();

    ASSERT_TRUE(Write(client.get(), "first"));
    // This message is 27 bytes, read below as 8 + 10 + 9: each cut read fails with ERROR_MORE_DATA
    // yet fills the buffer, and the last piece completes the message.
    ASSERT_TRUE(Write(client.get(), "a message longer than eight"));
    ASSERT_TRUE(Write(client.get(), ""));
    ASSERT_TRUE(Write(client.get(), "third"));

    ReadResult r = Read(server.get(), 64);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "first");
    r = Read(server.get(), 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(r.data, "a messag");
    r = Read(server.get(), 10);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(r.data, "e longer t");
    r = Read(server.get(), 64);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "han eight");
    r = Read(server.get(), 64);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "");  // an empty message is a message, not the end
    r = Read(server.get(), 64);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "third");
}

// More than the socket takes in one message still arrives, in order, on a byte pipe.
TEST(NamedPipe, AWriteLargerThanTheSocketBufferArrivesWhole) {
    Handle server = MakeServer(kName, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE);
    Handle client = OpenClient(kName);
    std::string big(1 << 20, '\0');
    // Cycling through 23 letters makes any dropped, doubled or swapped chunk change the bytes
    // compared at the end.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    bool written = false;
    // The write runs on its own thread so that this thread can drain the socket while the write is
    // still under way.
    std::thread writer([&] { written = Write(client.get(), big); });
    std::string got;
    while (got.size() < big.size()) {
        ReadResult r = Read(server.get(), 65536);
        if (!r.ok) {
            ADD_FAILURE() << r.error;
            server.Close();  // lets the writer fail rather than wait
            break;
        }
        got += r.data;
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(got == big);
}

TEST(NamedPipe, ByteReadModeJoinsMessagesAndMessageModeWorksOnTheClient) {
    Handle server = MakeServer(kName);
    Handle client = OpenClient(kName);
    ASSERT_TRUE(server.valid() && client.valid());

    DWORD byteMode = PIPE_READMODE_BYTE | PIPE_WAIT;
    // Byte read mode on a message-type instance makes reads ignore boundaries: 5 bytes take "ab"
    // and the first three bytes of "cdef", and the next read takes the last byte.
    ASSERT_TRUE(SetNamedPipeHandleState(server.get(), &byteMode, nullptr, nullptr));
    ASSERT_TRUE(Write(client.get(), "ab"));
    ASSERT_TRUE(Write(client.get(), "cdef"));
    ReadResult r = Read(server.get(), 5);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "abcde");
    r = Read(server.get(), 5);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "f");

    DWORD messageMode = PIPE_READMODE_MESSAGE | PIPE_WAIT;
    // The client end assumes a message-type pipe, so message read mode is accepted on it; 10 bytes
    // read 4 at a time leave "456789" for the next read.
    ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &messageMode, nullptr, nullptr));
    ASSERT_TRUE(Write(server.get(), "0123456789"));
    r = Read(client.get(), 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(Read(client.get(), 64).data, "456789");
}

TEST(NamedPipe, HandleStateRefusesWhatThePipeCannotDo) {
    Handle bytePipe = MakeServer(kName, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT);
    ASSERT_TRUE(bytePipe.valid());
    DWORD messageMode = PIPE_READMODE_MESSAGE;
    // A byte-type pipe cannot be read as messages; the byte type came from the pipe mode passed to
    // MakeServer.
    EXPECT_FALSE(SetNamedPipeHandleState(bytePipe.get(), &messageMode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD count = 1;
    // A collection count is refused even when no mode is given.
    EXPECT_FALSE(SetNamedPipeHandleState(bytePipe.get(), nullptr, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A value that names no open handle gives ERROR_INVALID_HANDLE rather than the parameter
    // error.
    EXPECT_FALSE(SetNamedPipeHandleState(reinterpret_cast<HANDLE>(0x7770), &messageMode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedPipe, AClientThatCameFirstIsReportedAsConnected) {
    Handle server = MakeServer(kName);
    Handle client = OpenClient(kName);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(Write(client.get(), "early"));

    SetLastError(0);
    // FALSE with ERROR_PIPE_CONNECTED counts as success here: the client opened and wrote before
    // the call, and its message is still there to read.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(Read(server.get(), 64).data, "early");
    // Connected stays connected.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
}

TEST(NamedPipe, ConnectWaitsForAClient) {
    Handle server = MakeServer(kName);
    std::thread clientThread([] {
        Handle client = OpenClient(kName);
        Write(client.get(), "hello");
    });
    SetLastError(0);
    BOOL connected = ConnectNamedPipe(server.get(), nullptr);
    // Whether the client came before or during the call is the scheduler's choice; both connect.
    EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED) << GetLastError();
    clientThread.join();
    EXPECT_EQ(Read(server.get(), 64).data, "hello");
}

TEST(NamedPipe, NoWaitModeListensWithoutBlocking) {
    // PIPE_NOWAIT makes each call on a listening instance return ERROR_PIPE_LISTENING instead of
    // waiting for a client.
    Handle server = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT);
    ASSERT_TRUE(server.valid());
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    ReadResult r = Read(server.get(), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_PIPE_LISTENING));
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(server.get(), "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));

    Handle client = OpenClient(kName);
    // With a client waiting, the no-wait connect takes it and reports it as having come before the
    // call.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    r = Read(server.get(), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NO_DATA));  // connected, nothing written yet
}

// Each side closes in turn: the other's reads end with 109 once the data is taken, writes give 232.
TEST(NamedPipe, TheOtherEndsCloseBreaksThePipe) {
    for (bool serverCloses : {false, true}) {
        SCOPED_TRACE(serverCloses ? "server closes" : "client closes");
        Handle server = MakeServer(kName);
        Handle client = OpenClient(kName);
        ASSERT_TRUE(client.valid());
        // The result is not checked: the client already waits, so this call only moves the
        // instance to connected.
        ConnectNamedPipe(server.get(), nullptr);
        Handle& closing = serverCloses ? server : client;
        Handle& staying = serverCloses ? client : server;
        ASSERT_TRUE(Write(closing.get(), "last words"));
        // Closing right after the write shows that written data outlives the writer: the message
        // is read first, and the pipe breaks only after it.
        closing.Close();

        EXPECT_EQ(Read(staying.get(), 64).data, "last words");
        ReadResult r = Read(staying.get(), 64);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        DWORD done = 0;
        EXPECT_FALSE(WriteFile(staying.get(), "x", 1, &done, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    }
}

TEST(NamedPipe, PeekCountsWithoutTaking) {
    Handle server = MakeServer(kName);
    Handle client = OpenClient(kName);
    // Starting each count at 9 shows that a peek on an empty pipe writes zero into every count.
    DWORD read = 9, total = 9, left = 9;
    ASSERT_TRUE(PeekNamedPipe(server.get(), nullptr, 0, &read, &total, &left));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(left, 0u);

    ASSERT_TRUE(Write(client.get(), "abc"));
    ASSERT_TRUE(Write(client.get(), "defghij"));
    char buffer[16] = {};
    // Two bytes of "abc" are copied; total counts both messages, 3 + 7 = 10, and left is the one
    // byte of the first message beyond the two copied.
    ASSERT_TRUE(PeekNamedPipe(server.get(), buffer, 2, &read, &total, &left));
    EXPECT_EQ(std::string(buffer, read), "ab");
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(left, 1u);

    EXPECT_EQ(Read(server.get(), 64).data, "abc");
    // Reading 3 bytes of "defghij" takes "def" and keeps "ghij" as the remainder that the peek
    // below sees.
    EXPECT_EQ(Read(server.get(), 3).error, static_cast<DWORD>(ERROR_MORE_DATA));
    // What a cut message still holds counts as waiting and as the first message.
    ASSERT_TRUE(PeekNamedPipe(server.get(), buffer, sizeof buffer, &read, &total, &left));
    EXPECT_EQ(std::string(buffer, read), "ghij");
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(Read(server.get(), 64).data, "ghij");
}

TEST(NamedPipe, APipeIsWaitableTogetherWithAnEvent) {
    Handle server = MakeServer(kName);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE both[2] = {event.get(), server.get()};

    // The listening instance has no client and the event is unset, so both are unsignalled and a
    // zero wait times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event.get());
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ResetEvent(event.get());

    // A waiting client signals the listening instance, and the wait connects it.
    Handle client = OpenClient(kName);
    // INFINITE returns at once here because the client already waits; index 1 is the pipe.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

    // Connected with nothing written, the instance is unsignalled again: it now waits on its
    // connection rather than on the listening socket.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(Write(client.get(), "0123456789"));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    // The cut read keeps 6 bytes outside the socket, so the end polls an always-signalled
    // descriptor until those bytes are taken.
    EXPECT_EQ(Read(server.get(), 4).error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));  // the rest waits
    EXPECT_EQ(Read(server.get(), 64).data, "456789");
    EXPECT_EQ(WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The client's close also signals the instance.
    client.Close();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
}

TEST(NamedPipe, NamesCompareAsWindowsComparesThem) {
    Handle server = MakeServer(u"\\\\.\\pipe\\Output.Pipe");
    ASSERT_TRUE(server.valid());
    // Each spelling differs only in case or in trailing dots and blanks, so all of them normalise
    // to "OUTPUT.PIPE" and reach the one socket file.
    for (const char16_t* name : {u"\\\\.\\pipe\\output.pipe", u"\\\\.\\PIPE\\OUTPUT.PIPE", u"\\\\.\\pipe\\Output.Pipe. .",
                                 u"\\\\.\\pipe\\Output.Pipe   "}) {
        SCOPED_TRACE(hl::Utf16ToUtf8(name));
        Handle client = OpenClient(name);
        ASSERT_TRUE(client.valid()) << GetLastError();
        ASSERT_TRUE(Write(client.get(), "same pipe"));
        ConnectNamedPipe(server.get(), nullptr);
        EXPECT_EQ(Read(server.get(), 64).data, "same pipe");
        // Disconnecting frees the instance so that the client of the next spelling can be taken.
        ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    }
    // A trailing letter is not dropped, so "OUTPUT.PIPES" is another name, one with no server.
    Handle other = OpenClient(u"\\\\.\\pipe\\Output.Pipes");
    EXPECT_FALSE(other.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedPipe, BadNamesAndParametersAreRefused) {
    // The rows in order: a prefix with nothing after it, a name of only dots and blanks, a wrong
    // prefix, a plain path and null all give ERROR_INVALID_NAME; no access in the open mode,
    // message reads on a byte pipe, and instance limits of 0 and 256 give ERROR_INVALID_PARAMETER.
    struct Case {
        const char16_t* name;
        DWORD openMode, pipeMode, maxInstances, error;
    } cases[] = {
        {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
        {u"\\\\.\\pipe\\. .", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
        {u"\\\\.\\pip\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
        {u"/tmp/x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
        {nullptr, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_NAME},
        {kName, 0, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
        {kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
        {kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 0, ERROR_INVALID_PARAMETER},
        {kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 256, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? hl::Utf16ToUtf8(c.name) : "null");
        SetLastError(0);
        HANDLE h = CreateNamedPipeW(c.name, c.openMode, c.pipeMode, c.maxInstances, 0, 0, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // OpenClient applies the same name rules: nothing after the prefix gives ERROR_INVALID_NAME,
    // and a well-formed name with no server gives ERROR_FILE_NOT_FOUND.
    Handle client = OpenClient(u"\\\\.\\pipe\\");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    Handle missing = OpenClient(u"\\\\.\\pipe\\NobodyServesThis");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedPipe, InstancesShareANameUpToTheirLimit) {
    Handle first = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2);
    Handle second = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2);
    ASSERT_TRUE(first.valid() && second.valid());
    // With both places of the limit of 2 in use, a third instance gets ERROR_PIPE_BUSY.
    Handle third = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2);
    EXPECT_FALSE(third.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // FILE_FLAG_FIRST_PIPE_INSTANCE fails with ERROR_ACCESS_DENIED while any instance of the name
    // exists.
    Handle firstOnly(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2, 0, 0, 0, nullptr));
    EXPECT_FALSE(firstOnly.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Each instance takes its own client.
    Handle a = OpenClient(kName), b = OpenClient(kName);
    // Written before any connect, this message goes to whichever instance takes client a; no read
    // checks it.
    ASSERT_TRUE(Write(a.get(), "to whichever came first"));
    ConnectNamedPipe(first.get(), nullptr);
    ConnectNamedPipe(second.get(), nullptr);
    ASSERT_TRUE(Write(first.get(), "one"));
    ASSERT_TRUE(Write(second.get(), "two"));
    // Which instance took which client depends on queue order, so either concatenation passes.
    std::string got = Read(a.get(), 16).data + Read(b.get(), 16).data;
    EXPECT_TRUE(got == "onetwo" || got == "twoone") << got;

    second.Close();
    // Closing one instance frees a place under the limit of 2.
    Handle again = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2);
    EXPECT_TRUE(again.valid());
    first.Close();
    again.Close();
    // With the last instance the name is gone.
    Handle late = OpenClient(kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Once no instance remains, the first-instance flag succeeds again.
    Handle fresh(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_MESSAGE, 1, 0,
                                  0, 0, nullptr));
    EXPECT_TRUE(fresh.valid());
}

TEST(NamedPipe, DisconnectEndsTheClientAndTheInstanceServesTheNext) {
    Handle server = MakeServer(kName);
    Handle first = OpenClient(kName);
    ConnectNamedPipe(server.get(), nullptr);
    ASSERT_TRUE(Write(first.get(), "unread"));
    // Disconnecting drops "unread" along with the connection: the instance then reads
    // ERROR_PIPE_NOT_CONNECTED and the client reads ERROR_BROKEN_PIPE.
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));

    ReadResult r = Read(server.get(), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    r = Read(first.get(), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

    Handle second = OpenClient(kName);
    ASSERT_TRUE(Write(second.get(), "next"));
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(Read(server.get(), 16).data, "next");  // nothing of the first connection is left
}

TEST(NamedPipe, DescriptorsOfBothEndsCarryThePipe) {
    Handle server = MakeServer(kName);
    Handle client = OpenClient(kName);
    int serverFd = hl::FileDescriptorOf(server.get());
    int clientFd = hl::FileDescriptorOf(client.get());
    ASSERT_GE(serverFd, 0);
    ASSERT_GE(clientFd, 0);
    // What a child would do with its standard output.
    ASSERT_EQ(write(clientFd, "via fd", 6), 6);
    // FALSE because the client came first; the accepted socket is moved onto the handle's existing
    // descriptor, so the serverFd fetched before the connect still carries the data.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(hl::FileDescriptorOf(server.get()), serverFd);  // the descriptor stays the handle's
    EXPECT_EQ(Read(server.get(), 16).data, "via fd");
    EXPECT_EQ(GetFileType(server.get()), static_cast<DWORD>(FILE_TYPE_PIPE));
}

// The client runs in another process and ends before the server connects: what it wrote stays.
TEST(NamedPipe, AClientProcessThatHasEndedLeavesItsData) {
    Handle server = MakeServer(kName);
    // The exit codes 10, 11 and 12 tell which step failed in the child.
    int code = RunInChild([] {
        Handle client = OpenClient(kName);
        if (!client.valid()) return 10;
        if (!Write(client.get(), "from the child")) return 11;
        return Write(client.get(), "and its last words") ? 0 : 12;
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(Read(server.get(), 64).data, "from the child");
    EXPECT_EQ(Read(server.get(), 64).data, "and its last words");
    // After both messages have been read, the ended process counts as a closed client.
    EXPECT_EQ(Read(server.get(), 64).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(NamedPipe, ProcessesTalkBothWays) {
    Handle server = MakeServer(kName);
    pid_t pid = fork();
    if (pid == 0) {
        Handle client = OpenClient(kName);
        DWORD mode = PIPE_READMODE_MESSAGE;
        // _exit ends the child without returning into the test framework or running atexit
        // handlers; the codes 10 and 11 tell which step failed.
        if (!client.valid() || !SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr)) _exit(10);
        ReadResult question = Read(client.get(), 64);
        _exit(question.ok && Write(client.get(), "answer to " + question.data) ? 0 : 11);
    }
    SetLastError(0);
    // Either result means connected, depending on whether the child's open came before the call.
    EXPECT_TRUE(ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    ASSERT_TRUE(Write(server.get(), "question"));
    EXPECT_EQ(Read(server.get(), 64).data, "answer to question");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedPipe, ALongRootStillHoldsPipes) {
    // 120 + 60 characters plus the rest of the socket path outgrow the 108-byte sun_path, so
    // PipeDirectory::Address falls back to a path through /proc/self/fd.
    std::string longRoot = hl_test::RootPath(std::string(120, 'r') + "/" + std::string(60, 's'));
    std::filesystem::create_directories(longRoot);
    // The pipe directory is made under this root, as the check inside the block shows; the root is
    // set back afterwards for the tests that follow.
    setenv("HEARTHLINE_ROOT", longRoot.c_str(), 1);
    {
        Handle server = MakeServer(kName);
        ASSERT_TRUE(server.valid()) << GetLastError();
        Handle client = OpenClient(kName);
        ASSERT_TRUE(client.valid()) << GetLastError();
        ASSERT_TRUE(Write(client.get(), "deep"));
        EXPECT_EQ(Read(server.get(), 16).data, "deep");
        EXPECT_TRUE(std::filesystem::is_directory(longRoot + "/run/hearthline/pipe"));
    }
    setenv("HEARTHLINE_ROOT", hl_test::CurrentRoot().c_str(), 1);
}

// The folder is made, or one left wider by an earlier version narrowed, so that only its owner
// writes in it.
TEST(NamedPipe, ThePipeDirectoryAndSocketAreNarrowed) {
    const std::string dir = hl::RootedPath("/run/hearthline/pipe");
    for (bool leftWide : {false, true}) {
        if (leftWide) {
            // 01733 leaves the directory writable by group and others, with the sticky bit set:
            // the wide mode that PipeDirectory::Open must narrow back to 0755.
            ASSERT_EQ(chmod(dir.c_str(), 01733), 0);
        }
        Handle server = MakeServer(kName);
        ASSERT_TRUE(server.valid());
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(0755));
        EXPECT_EQ(st.st_uid, geteuid());
        // Only sockets are counted, so the lock file beside the socket is skipped; a count of
        // exactly one means no earlier test left a socket file behind.
        int sockets = 0;
        for (auto& entry : std::filesystem::directory_iterator(dir)) {
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            if (!S_ISSOCK(st.st_mode)) continue;
            ++sockets;
            EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(0600));
            EXPECT_EQ(st.st_uid, geteuid());
        }
        EXPECT_EQ(sockets, 1);
    }
}

}  // namespace

namespace {

// Another process's live pipe keeps its name; a pipe left behind by a process that died does not.
TEST(NamedPipe, ANameIsFreedWhenTheProcessHoldingItDies) {
    Signal ready, done;
    // Child and Signal let the holder make its instance in another process and keep it open until
    // it is told to exit.
    Child holder([&] {
        Handle server = MakeServer(kName);
        if (!server.valid()) return 1;
        ready.Raise();
        done.Await();
        _exit(0);  // no clean-up: the socket file stays behind
    });
    ASSERT_TRUE(ready.Await());
    // A name served by another live process is refused with ERROR_ACCESS_DENIED, the same error as
    // a first-instance clash.
    Handle taken = MakeServer(kName);
    EXPECT_FALSE(taken.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    done.Raise();
    ASSERT_EQ(holder.Wait(), 0);

    // The socket file left behind no longer blocks the name: with the first-instance flag,
    // creation succeeds because the holder is gone.
    Handle server(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client = OpenClient(kName);
    ASSERT_TRUE(Write(client.get(), "new owner"));
    EXPECT_EQ(Read(server.get(), 64).data, "new owner");
}

// A one-way pipe: the client's attempt at the other direction fails instead of waiting forever.
TEST(NamedPipe, AnInboundPipeRefusesTheClientsReads) {
    // PIPE_ACCESS_INBOUND lets data go only from the client to the server.
    Handle server = MakeServer(kName, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, PIPE_ACCESS_INBOUND);
    Handle client = OpenClient(kName);
    ConnectNamedPipe(server.get(), nullptr);
    ASSERT_TRUE(Write(client.get(), "up"));
    EXPECT_EQ(Read(server.get(), 8).data, "up");
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(server.get(), "down", 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The client's read fails at once with ERROR_BROKEN_PIPE, though the server is still open.
    EXPECT_EQ(Read(client.get(), 8).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace

namespace {

// Clients queue for the instances; when the queue is full a client is told the pipe is busy
// instead of being held.
TEST(NamedPipe, AFullQueueAnswersBusy) {
    Handle server = MakeServer(kName);
    std::deque<Handle> clients;  // handles stay where they are made
    DWORD error = 0;
    // 1000 only caps the loop; the queue is expected to fill, and CreateFileW to fail with
    // ERROR_PIPE_BUSY, well before that.
    while (clients.size() < 1000) {
        HANDLE h = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            break;
        }
        clients.emplace_back(h);
    }
    EXPECT_GT(clients.size(), 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    // Taking one from the queue makes room for the next.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    // The new client Handle is a temporary, so it closes at the end of this statement.
    EXPECT_TRUE(OpenClient(kName).valid());
}

}  // namespace
