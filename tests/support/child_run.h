// Forked children for tests that need another process (another user, a process that dies, an
// object shared between processes). The body runs in the child and its result becomes the child's
// exit code; the child leaves with _exit, so it never returns into the test framework and no
// teardown runs twice.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace hl_test {

// Runs body in a forked child and returns its exit status (the value body returned), or -1 when the
// child did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A child that runs alongside the test, which waits for it when it chooses.
class Child {
public:
    explicit Child(const std::function<int()>& body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    // The child's exit code, or 128 + the signal that ended it; -1 when there is no child to wait
    // for (the fork failed).
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_;
};

// A one-way signal between the two processes; made before the fork.
class Signal {
public:
    Signal() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Signal() {
        close(fds_[0]);
        close(fds_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Raise() { (void)!write(fds_[1], "x", 1); }
    // False when nothing arrives within ten seconds (the other side failed before raising).
    bool Await() {
        pollfd p{fds_[0], POLLIN, 0};
        char c;
        return poll(&p, 1, 10000) == 1 && read(fds_[0], &c, 1) == 1;
    }

private:
    int fds_[2];
};

}  // namespace hl_test
