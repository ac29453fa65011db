#include "pipe/pipe_end.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hl/errno_map.h"
#include "sync/wait_support.h"

namespace hl::pipe {

namespace {

// Linux refuses a single seqpacket message beyond the socket's send buffer; a write that large
// goes out in pieces of this size rather than not at all.
constexpr size_t kSmallestPiece = 4096;

bool IsGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

}  // namespace

int AlwaysSignalledFd() {
    static const int fd = eventfd(1, EFD_CLOEXEC);  // never read, so it stays readable
    return fd;
}

DWORD PipeObject::Wait(DWORD ms) { return PollWait(*this, ms); }

NamedPipeEnd::NamedPipeEnd(int fd, DWORD access, bool messageType, DWORD mode)
    : PipeObject(fd, access), messageType_(messageType), mode_(mode) {}

int NamedPipeEnd::PollFd() const { return HasRemainder() ? AlwaysSignalledFd() : Fd(); }

bool NamedPipeEnd::PeerGone() const {
    if (!StillConnected()) return true;
    pollfd p{Fd(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void NamedPipeEnd::KeepRemainder(std::string rest) {
    remainder_ = std::move(rest);
    remainderGeneration_ = generation_.load();
    hasRemainder_ = !remainder_.empty();
}

DWORD NamedPipeEnd::Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED) {
    *done = 0;
    if (!MayRead()) return ERROR_ACCESS_DENIED;
    if (DWORD error = Ready()) return error;
    const DWORD mode = Mode();
    std::lock_guard<std::mutex> g(readLock_);
    return ReadMessages(static_cast<char*>(buffer), size, done, mode & PIPE_READMODE_MESSAGE, mode & PIPE_NOWAIT);
}

// Message mode takes one message per read; byte mode fills the buffer from the messages that are
// there, waiting only for the first. A message longer than the room left is cut, and its rest
// kept for the next read.
DWORD NamedPipeEnd::ReadMessages(char* out, DWORD size, DWORD* done, bool message, bool noWait) {
    if (remainderGeneration_.load() != generation_.load()) KeepRemainder({});
    if (!message && size == 0) return ERROR_SUCCESS;
    bool mayBlock = !noWait;
    if (!remainder_.empty()) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(size, remainder_.size()));
        std::memcpy(out, remainder_.data(), n);
        KeepRemainder(remainder_.substr(n));
        *done = n;
        if (message) return remainder_.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
        if (*done == size) return ERROR_SUCCESS;
        mayBlock = false;
    }
    for (;;) {
        // The peek with MSG_TRUNC tells the whole length of the next message without taking it.
        ssize_t length = recv(Fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC | (mayBlock ? 0 : MSG_DONTWAIT));
        if (length < 0) {
            if (errno == EINTR) continue;
            if (*done > 0) return ERROR_SUCCESS;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_NO_DATA;  // no-wait mode, nothing there
            return IsGone(errno) ? GoneError() : Win32ErrorFromErrno(errno);
        }
        if (length == 0) {
            // Either the other end's close or an empty message: only the hang-up tells them apart.
            if (PeerGone()) return *done > 0 ? ERROR_SUCCESS : GoneError();
            recv(Fd(), nullptr, 0, MSG_DONTWAIT);
            if (message) return ERROR_SUCCESS;
            continue;
        }
        const DWORD room = size - *done;
        if (static_cast<size_t>(length) <= room) {
            ssize_t n = recv(Fd(), out + *done, length, MSG_DONTWAIT);
            if (n < 0) return *done > 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
            *done += static_cast<DWORD>(n);
        } else {
            std::string whole(static_cast<size_t>(length), '\0');
            ssize_t n = recv(Fd(), whole.data(), whole.size(), MSG_DONTWAIT);
            if (n < 0) return *done > 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
            whole.resize(static_cast<size_t>(n));
            const size_t taken = std::min<size_t>(room, whole.size());
            std::memcpy(out + *done, whole.data(), taken);
            *done += static_cast<DWORD>(taken);
            KeepRemainder(whole.substr(taken));
            return message && !remainder_.empty() ? ERROR_MORE_DATA : ERROR_SUCCESS;
        }
        if (message || *done == size) return ERROR_SUCCESS;
        mayBlock = false;
    }
}

DWORD NamedPipeEnd::Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED) {
    *done = 0;
    if (!MayWrite()) return ERROR_ACCESS_DENIED;
    if (DWORD error = Ready()) return error;
    // A byte pipe has no empty message to send; a message pipe delivers one.
    if (size == 0 && !messageType_) return ERROR_SUCCESS;
    const int flags = MSG_NOSIGNAL | ((Mode() & PIPE_NOWAIT) ? MSG_DONTWAIT : 0);
    const char* data = static_cast<const char*>(buffer);
    size_t piece = size;
    for (;;) {
        ssize_t n = send(Fd(), data + *done, std::min<size_t>(piece, size - *done), flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EMSGSIZE && piece > kSmallestPiece) {
                piece = std::max(kSmallestPiece, piece / 2);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_SUCCESS;  // no-wait: what fitted
            if (IsGone(errno)) return StillConnected() ? ERROR_NO_DATA : GoneError();
            return Win32ErrorFromErrno(errno);
        }
        *done += static_cast<DWORD>(n);
        if (*done >= size) return ERROR_SUCCESS;
    }
}

DWORD NamedPipeEnd::Peek(void* buffer, DWORD size, PeekResult* result) {
    const bool messageWanted = result->messageWanted;
    *result = {};
    if (DWORD error = Ready()) return error;
    std::lock_guard<std::mutex> g(readLock_);
    if (remainderGeneration_.load() != generation_.load()) KeepRemainder({});
    int queued = 0;
    if (ioctl(Fd(), FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    result->total = static_cast<DWORD>(remainder_.size() + static_cast<size_t>(queued));
    if (!remainder_.empty()) {
        result->copied = static_cast<DWORD>(std::min<size_t>(buffer ? size : 0, remainder_.size()));
        if (result->copied) std::memcpy(buffer, remainder_.data(), result->copied);
        result->leftInMessage = static_cast<DWORD>(remainder_.size() - result->copied);
    } else if (queued > 0 && !(buffer && size) && !messageWanted) {
        // Bytes wait, so the pipe is not broken for its reader yet, and nothing else was asked.
    } else {
        ssize_t length = recv(Fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return IsGone(errno) ? GoneError() : Win32ErrorFromErrno(errno);
        if (length == 0 && PeerGone()) return GoneError();
        if (length > 0) {
            DWORD wanted = static_cast<DWORD>(std::min<size_t>(buffer ? size : 0, static_cast<size_t>(length)));
            ssize_t n = wanted ? recv(Fd(), buffer, wanted, MSG_PEEK | MSG_DONTWAIT) : 0;
            result->copied = n > 0 ? static_cast<DWORD>(n) : 0;
            result->leftInMessage = static_cast<DWORD>(length) - result->copied;
        }
    }
    if (!messageType_) result->leftInMessage = 0;
    return ERROR_SUCCESS;
}

DWORD NamedPipeEnd::SetMode(DWORD mode) {
    if (mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return ERROR_INVALID_PARAMETER;
    if ((mode & PIPE_READMODE_MESSAGE) && !messageType_) return ERROR_INVALID_PARAMETER;
    mode_ = mode;
    return ERROR_SUCCESS;
}

}  // namespace hl::pipe
