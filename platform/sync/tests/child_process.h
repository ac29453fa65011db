// Forked children for tests of objects shared between processes. The body runs in the child and
// its result becomes the child's exit code; the child never returns into the test framework.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace sync_test {

class Child {
public:
    explicit Child(const std::function<int()>& body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    // The child's exit code, or 128 + the signal that ended it.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_;
};

// A one-way signal between the two processes.
class Signal {
public:
    Signal() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Signal() {
        close(fds_[0]);
        close(fds_[1]);
    }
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

}  // namespace sync_test
