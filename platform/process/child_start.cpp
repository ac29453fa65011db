// The new process's way from its creation to exec. Built without sanitizers: the child must not
// enter any runtime whose locks a thread of the parent may have held at its creation, nor, sharing
// the parent's memory, change the runtime's state under the parent.
#include "process/child_start.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "process/process_internal.h"

namespace hl::proc {

namespace {

struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)(void);
    uint64_t mask;
};

[[noreturn]] void Exit(int code) {
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

void Tell(const ChildSteps& p, Step step, int error) {
    Report r{step, error};
    syscall(SYS_write, p.statusFd, &r, sizeof r);
}

[[noreturn]] void Fail(const ChildSteps& p, Step step, int error) {
    Tell(p, step, error);
    Exit(127);
}

void CloseAllBut(int a, int b) {
    int keep[2] = {a < b ? a : b, a < b ? b : a};
    unsigned lo = 3;
    for (int k : keep) {
        if (k < 0 || static_cast<unsigned>(k) < lo) continue;
        if (static_cast<unsigned>(k) > lo) syscall(SYS_close_range, lo, static_cast<unsigned>(k) - 1, 0);
        lo = static_cast<unsigned>(k) + 1;
    }
    syscall(SYS_close_range, lo, ~0U, 0);
}

// What exec accepts: an ELF image or a "#!" script. A file the user may run but not read is left
// for exec to judge.
bool Startable(const char* path) {
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return true;
    char head[4] = {};
    long n = syscall(SYS_read, fd, head, sizeof head);
    syscall(SYS_close, fd);
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    return n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

int EnterChild(void* steps) { RunChild(*static_cast<const ChildSteps*>(steps)); }

// The stack of a child that shares the parent's memory: RunChild needs little of it.
constexpr size_t kSharedChildStack = 64 * 1024;

#ifdef HL_THREAD_SANITIZER
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace

// Runs in the new process: raw system calls only, on memory prepared by the parent.
void RunChild(const ChildSteps& p) {
    // The parent's handlers mean nothing to the program; every signal starts at its default.
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction dfl{};
        dfl.handler = SIG_DFL;
        syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
    }
    long pid = syscall(SYS_getpid);
    for (size_t i = kCommandLinePidDigits; i-- > 0;) {
        p.pidDigits[i] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    }
    if (p.newSession) {
        syscall(SYS_setsid);
    } else if (p.ownGroup) {
        syscall(SYS_setpgid, 0, 0);
    }
    // Through copies above 2, so that a handle whose descriptor is itself 0, 1 or 2 survives.
    int copies[3];
    for (int i = 0; i < 3; ++i) {
        copies[i] = static_cast<int>(syscall(SYS_fcntl, p.stdFds[i], F_DUPFD_CLOEXEC, 3));
        if (copies[i] < 0) Fail(p, kSetup, errno);
    }
    for (int i = 0; i < 3; ++i) {
        if (syscall(SYS_dup3, copies[i], i, 0) < 0) Fail(p, kSetup, errno);
    }
    CloseAllBut(p.statusFd, p.resumeFd);
    if (p.directory && syscall(SYS_chdir, p.directory) != 0) Fail(p, kDirectory, errno);
    if (p.setCredentials) {
        if (p.regain && syscall(SYS_setresuid, -1, p.regainUid, -1) != 0) Fail(p, kCredentials, errno);
        if (p.setGroups && syscall(SYS_setgroups, p.groupCount, p.groups) != 0) Fail(p, kCredentials, errno);
        if (syscall(SYS_setresgid, p.gid, p.gid, p.gid) != 0) Fail(p, kCredentials, errno);
        if (syscall(SYS_setresuid, p.uid, p.uid, p.uid) != 0) Fail(p, kCredentials, errno);
    }
    if (p.suspended) {
        // The parent stops listening once the child waits, so what exec would refuse is found now.
        if (syscall(SYS_faccessat2, AT_FDCWD, p.program, X_OK, AT_EACCESS) != 0 && errno != ENOSYS)
            Fail(p, kProgram, errno);
        if (!Startable(p.program)) Fail(p, kProgram, ENOEXEC);
        Tell(p, kReady, 0);
        char go = 0;
        long n;
        do n = syscall(SYS_read, p.resumeFd, &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) Exit(127);  // the parent went away without letting it run
        syscall(SYS_close, p.resumeFd);
    }
    uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, p.program, p.argv, p.envp);
    if (!p.suspended) Tell(p, kProgram, errno);
    Exit(127);
}

long StartChild(const ChildSteps& steps, int group, int* pidfd) {
    // A child that goes straight on to exec borrows this process's memory while this thread waits
    // for its exec (or its failure): nothing is copied, so the page tables of a large process are
    // not duplicated only to be dropped at exec, and neither process takes copy-on-write faults.
    // A suspended child waits for its creator to go on, and only clone3 starts a child in another
    // cgroup: those two start as copies. So does every child under the thread sanitizer, which
    // takes clone() for a fork and would do its child-side bookkeeping in this process's memory.
    if (!steps.suspended && group < 0 && !kThreadSanitizer) {
        const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t size = guard + kSharedChildStack;
        void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) return -1;
        long pid = -1;
        // An overflow of the child's stack faults instead of writing into this process's memory.
        if (mprotect(area, guard, PROT_NONE) == 0)
            pid = clone(EnterChild, static_cast<char*>(area) + size, CLONE_VM | CLONE_VFORK | CLONE_PIDFD,
                        const_cast<ChildSteps*>(&steps), pidfd);
        const int err = errno;
        munmap(area, size);
        errno = err;
        return pid;
    }
    clone_args args{};
    args.flags = CLONE_PIDFD | (group >= 0 ? CLONE_INTO_CGROUP : 0);
    args.pidfd = reinterpret_cast<uintptr_t>(pidfd);
    args.exit_signal = 0;  // see the watcher: no signal, no foreign reaping
    args.cgroup = group >= 0 ? static_cast<uint64_t>(group) : 0;
    long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) RunChild(steps);
    return pid;
}

}  // namespace hl::proc
