// The kernel objects behind pipe handles. Both kinds derive from FileObject, so ReadFile, WriteFile,
// CloseHandle and FileDescriptorOf serve them like files; the descriptor of a handle never changes,
// so a process can hand it to a child as a standard handle at any time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "files/file_object.h"
#include "win32/namedpipe.h"

namespace hl::pipe {

// What PeekNamedPipe reports.
struct PeekResult {
    DWORD copied = 0;
    DWORD total = 0;        // every byte waiting
    DWORD leftInMessage = 0;  // what the first message holds beyond the bytes copied
    // Set by the caller when it asks for leftInMessage: a look at the count alone, while bytes
    // wait, takes one call instead of two.
    bool messageWanted = true;
};

class PipeObject : public FileObject {
public:
    PipeObject(int fd, DWORD access) : FileObject(fd, access) {}
    DWORD Type() const override { return FILE_TYPE_PIPE; }
    DWORD Wait(DWORD ms) override;

    virtual DWORD Peek(void* buffer, DWORD size, PeekResult* result) = 0;
    // mode: PIPE_READMODE_* | PIPE_WAIT or PIPE_NOWAIT.
    virtual DWORD SetMode(DWORD mode) = 0;
};

// One end of an anonymous pipe (pipe2).
class AnonymousPipeEnd : public PipeObject {
public:
    AnonymousPipeEnd(int fd, DWORD access) : PipeObject(fd, access) {}
    DWORD Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) override;
    DWORD Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) override;
    int PollFd() const override { return Fd(); }
    DWORD Peek(void* buffer, DWORD size, PeekResult* result) override;
    DWORD SetMode(DWORD mode) override;

private:
    std::atomic<bool> noWait_{false};
};

// A connected end of a named pipe: a seqpacket socket, one message per WriteFile. A message that
// a read cannot take whole is kept here, and the next reads hand out the rest of it first.
class NamedPipeEnd : public PipeObject {
public:
    // messageType: the pipe's type when this end knows it (the client end assumes messages).
    NamedPipeEnd(int fd, DWORD access, bool messageType, DWORD mode);
    DWORD Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) override;
    DWORD Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED overlapped) override;
    int PollFd() const override;
    DWORD Peek(void* buffer, DWORD size, PeekResult* result) override;
    DWORD SetMode(DWORD mode) override;

protected:
    // ERROR_SUCCESS when the end is connected, or why reads and writes fail now.
    virtual DWORD Ready() { return ERROR_SUCCESS; }
    // Whether the connection this end had when a read began still stands (a server instance can
    // be disconnected under a blocked reader).
    virtual bool StillConnected() const { return true; }
    // The error a read reports once the other end is gone and the data is consumed; writes
    // report ERROR_NO_DATA then.
    virtual DWORD GoneError() const { return ERROR_BROKEN_PIPE; }
    DWORD Mode() const { return mode_.load(); }
    // Counts the connections a server instance has had, so that a remainder kept from one is never
    // handed out on the next.
    std::atomic<unsigned long long> generation_{0};
    bool HasRemainder() const { return hasRemainder_.load() && remainderGeneration_.load() == generation_.load(); }

private:
    DWORD ReadMessages(char* out, DWORD size, DWORD* done, bool message, bool noWait);
    void KeepRemainder(std::string rest);
    bool PeerGone() const;

    const bool messageType_;
    std::atomic<DWORD> mode_;
    std::mutex readLock_;  // one reader at a time: the remainder belongs to the message it cut
    std::string remainder_;
    std::atomic<bool> hasRemainder_{false};
    std::atomic<unsigned long long> remainderGeneration_{0};
};

// A descriptor that always polls readable: what a pipe end waits on while it keeps part of a
// message, since its socket no longer shows those bytes.
int AlwaysSignalledFd();

class Listener;

// A server instance: listening until ConnectNamedPipe (or a read, write or wait) takes a client
// from the pipe's shared listening socket, connected after that, disconnected after
// DisconnectNamedPipe until the next ConnectNamedPipe.
class ServerPipeEnd : public NamedPipeEnd {
public:
    ServerPipeEnd(int placeholderFd, DWORD access, bool messageType, DWORD mode, std::shared_ptr<Listener> listener);
    ~ServerPipeEnd() override;

    // ERROR_SUCCESS once a client came during the call, ERROR_PIPE_CONNECTED when one was there
    // before it, ERROR_PIPE_LISTENING in no-wait mode when none is waiting.
    DWORD Connect();
    DWORD Disconnect();
    int PollFd() const override;
    bool ConsumeSignal() override;

protected:
    DWORD Ready() override;
    bool StillConnected() const override { return state_.load() == State::Connected; }
    DWORD GoneError() const override;

private:
    enum class State { Listening, Connected, Disconnected };
    // Takes a waiting allowed client, dropping others unread. ERROR_SUCCESS when connected,
    // ERROR_PIPE_LISTENING when no allowed client waits, or the failure.
    DWORD TryAccept();
    // Moves fd onto the handle's descriptor and closes it.
    DWORD TakeDescriptor(int fd);

    std::shared_ptr<Listener> listener_;
    std::mutex transitionLock_;  // connects and disconnects, one at a time
    std::atomic<State> state_{State::Listening};
};

// Creates a server instance of the pipe `normalised` (see NormalisePipeName). Returns the handle or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE CreateServerInstance(const std::u16string& normalised, DWORD openMode, DWORD pipeMode, DWORD maxInstances);
// The client end: CreateFileW's opener for "\\.\pipe\" names.
HANDLE OpenClient(const char16_t* name, DWORD access, DWORD flagsAndAttributes);

}  // namespace hl::pipe
