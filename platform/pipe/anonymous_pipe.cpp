// Anonymous pipes: a Linux pipe, so either end can become a child's standard handle as it is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "hl/errno_map.h"
#include "pipe/pipe_end.h"

namespace hl::pipe {

namespace {

// A write to a pipe without a reader raises SIGPIPE, which would end the whole process; Windows
// only fails the write. The signal is held back for this thread and taken away if the write
// raised it.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size, bool noWait) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    ssize_t n;
    if (noWait) {
        // A free slot takes PIPE_BUF bytes without blocking; the descriptor itself stays blocking,
        // since a child may share it.
        pollfd p{fd, POLLOUT, 0};
        n = poll(&p, 1, 0) > 0 ? write(fd, data, std::min<size_t>(size, PIPE_BUF)) : (errno = EAGAIN, -1);
    } else {
        n = write(fd, data, size);
    }
    int err = errno;
    if (n < 0 && err == EPIPE && !alreadyPending) {
        timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

}  // namespace

DWORD AnonymousPipeEnd::Read(void* buffer, DWORD size, DWORD* done, LPOVERLAPPED) {
    *done = 0;
    if (!MayRead()) return ERROR_ACCESS_DENIED;
    if (size == 0) return ERROR_SUCCESS;
    for (;;) {
        if (noWait_) {
            pollfd p{Fd(), POLLIN, 0};
            if (poll(&p, 1, 0) == 0) return ERROR_NO_DATA;
        }
        ssize_t n = read(Fd(), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_BROKEN_PIPE;  // every writer has closed its end
        *done = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
    }
}

DWORD AnonymousPipeEnd::Write(const void* buffer, DWORD size, DWORD* done, LPOVERLAPPED) {
    *done = 0;
    if (!MayWrite()) return ERROR_ACCESS_DENIED;
    const char* data = static_cast<const char*>(buffer);
    while (*done < size) {
        ssize_t n = WriteWithoutSigpipe(Fd(), data + *done, size - *done, noWait_);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return ERROR_SUCCESS;  // no-wait: what fitted
            return errno == EPIPE ? ERROR_NO_DATA : Win32ErrorFromErrno(errno);
        }
        *done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
}

// Bytes are copied without taking them through tee(2) into a scratch pipe.
DWORD AnonymousPipeEnd::Peek(void* buffer, DWORD size, PeekResult* result) {
    *result = {};
    if (!MayRead()) return ERROR_ACCESS_DENIED;
    int queued = 0;
    if (ioctl(Fd(), FIONREAD, &queued) != 0) return Win32ErrorFromErrno(errno);
    result->total = static_cast<DWORD>(std::max(queued, 0));
    if (result->total == 0) {
        pollfd p{Fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) return ERROR_BROKEN_PIPE;
        return ERROR_SUCCESS;
    }
    const size_t wanted = std::min<size_t>(buffer ? size : 0, result->total);
    if (wanted == 0) return ERROR_SUCCESS;
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);
    ssize_t copied = tee(Fd(), scratch[1], wanted, SPLICE_F_NONBLOCK);
    ssize_t n = copied > 0 ? read(scratch[0], buffer, static_cast<size_t>(copied)) : 0;
    int err = errno;
    close(scratch[0]);
    close(scratch[1]);
    if (copied < 0 || n < 0) return Win32ErrorFromErrno(err);
    result->copied = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

DWORD AnonymousPipeEnd::SetMode(DWORD mode) {
    if (mode & ~PIPE_NOWAIT) return ERROR_INVALID_PARAMETER;
    noWait_ = (mode & PIPE_NOWAIT) != 0;
    return ERROR_SUCCESS;
}

}  // namespace hl::pipe

using namespace hl::pipe;

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES, DWORD) {
    if (!hReadPipe || !hWritePipe) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        hl::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    *hReadPipe = hl::InsertHandle(std::make_shared<AnonymousPipeEnd>(fds[0], GENERIC_READ));
    *hWritePipe = hl::InsertHandle(std::make_shared<AnonymousPipeEnd>(fds[1], GENERIC_WRITE));
    return TRUE;
}
