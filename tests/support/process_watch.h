// Watching a process the test did not start itself, by its id: through a pidfd, which becomes
// readable once the process has ended (a zombie nobody has reaped yet counts as ended).
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace hl_test {

// A pidfd for a process (-1 when it is gone).
struct PidFd {
    explicit PidFd(pid_t pid) : fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~PidFd() {
        if (fd >= 0) close(fd);
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    bool Ended(int ms) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    int fd;
};

// True once the process has ended (or is gone already), waiting up to a minute.
inline bool EndsWithinAMinute(pid_t pid) {
    PidFd p(pid);
    return p.fd < 0 ? errno == ESRCH : p.Ended(60000);
}

inline bool Running(pid_t pid) {
    PidFd p(pid);
    return p.fd >= 0 && !p.Ended(0);
}

inline void Kill(pid_t pid) {
    PidFd p(pid);
    if (p.fd >= 0) syscall(SYS_pidfd_send_signal, p.fd, SIGKILL, nullptr, 0);
}

}  // namespace hl_test
