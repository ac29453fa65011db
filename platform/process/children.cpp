// Children of this process: exit codes, termination, and the watcher thread that reaps them and
// lets go of what was held for them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "hl/errno_map.h"
#include "win32/security.h"
#include "process/process_internal.h"
#include "sync/wait_support.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace hl::proc {

namespace {

// Children are made with no exit signal, so only a wait that asks for every kind of child
// (__WALL) sees them: a waitpid(-1) elsewhere in the program cannot take their exit codes.
constexpr int kWaitFlags = WEXITED | __WALL;
// How long TerminateProcess waits for the kill to take effect (a process in an uninterruptible
// sleep takes longer; the watcher then releases what it held).
constexpr int kTerminationWaitMs = 1000;

DWORD CodeFromStatus(const siginfo_t& info, const ChildState& child) {
    if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
    if (child.terminated && info.si_status == SIGKILL) return child.terminateCode;
    return 128u + static_cast<DWORD>(info.si_status);
}

class Watcher {
public:
    Watcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Watcher() { close(wake_); }
    void Start() {
        std::thread([this] { Run(); }).detach();
    }

    void Watch(std::shared_ptr<ChildState> child) {
        {
            std::lock_guard<std::mutex> g(idsLock_);
            ids_[child->pid] = child;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            children_.push_back(std::move(child));
        }
        Wake();
    }

    // Taken under the child's own lock once it is reaped; lookups take no child lock inside this
    // one, so the order is always child, then ids.
    void Forget(pid_t pid) {
        std::lock_guard<std::mutex> g(idsLock_);
        ids_.erase(pid);
    }

    std::shared_ptr<ChildState> Find(pid_t pid) {
        std::lock_guard<std::mutex> g(idsLock_);
        auto it = ids_.find(pid);
        return it == ids_.end() ? nullptr : it->second.lock();
    }

    void RemoveWhenEmpty(const std::string& dir) {
        int fd = open((dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            groups_.push_back(Group{fd, dir});
        }
        Wake();
    }

private:
    struct Group {
        int eventsFd;
        std::string dir;
    };

    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    }

    void Run() {
        // A thread starts with its creator's credentials, and the first creator may impersonate:
        // the watcher removes groups and reaps as the process itself.
        RevertToSelf();
        std::vector<pollfd> fds;
        while (true) {
            fds.clear();
            fds.push_back(pollfd{wake_, POLLIN, 0});
            size_t children = 0;
            {
                std::lock_guard<std::mutex> g(lock_);
                for (const auto& child : children_) fds.push_back(pollfd{child->pidfd, POLLIN, 0});
                children = children_.size();
                for (const Group& grp : groups_) fds.push_back(pollfd{grp.eventsFd, POLLPRI, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
            }
            std::vector<std::shared_ptr<ChildState>> ended;
            {
                std::lock_guard<std::mutex> g(lock_);
                for (size_t k = 0; k < children; ++k) {
                    if (!fds[1 + k].revents) continue;
                    for (auto it = children_.begin(); it != children_.end(); ++it) {
                        if ((*it)->pidfd == fds[1 + k].fd) {
                            ended.push_back(std::move(*it));
                            children_.erase(it);
                            break;
                        }
                    }
                }
            }
            // Reaped outside the lock: a held job that closes here kills its members and hands its
            // group back to this watcher.
            for (const auto& child : ended) {
                DWORD code;
                child->ReapIfEnded(&code);
            }
            ended.clear();
            RetryGroups();
        }
    }

    void RetryGroups() {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = groups_.begin(); it != groups_.end();) {
            // Reading the file again is what arms the next notification; until then poll would
            // report this one forever.
            char events[256];
            [[maybe_unused]] ssize_t n = pread(it->eventsFd, events, sizeof events, 0);
            if (RemoveGroupTree(it->dir)) {
                close(it->eventsFd);
                it = groups_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const int wake_;
    // The unreaped children by id: while a child is listed its id cannot name another process.
    std::mutex idsLock_;
    std::unordered_map<pid_t, std::weak_ptr<ChildState>> ids_;
    std::mutex lock_;
    std::vector<std::shared_ptr<ChildState>> children_;
    std::vector<Group> groups_;
};

// Never destroyed: its thread runs until the process ends. A process made by fork() has no such
// thread and may hold a copy of its lock taken by a thread that does not exist there: it starts a
// watcher of its own.
std::atomic<Watcher*> g_watcher{nullptr};
[[maybe_unused]] const int g_forkHandler = pthread_atfork(nullptr, nullptr, [] { g_watcher = nullptr; });

Watcher& TheWatcher() {
    Watcher* current = g_watcher.load();
    if (current) return *current;
    auto* fresh = new Watcher;
    if (g_watcher.compare_exchange_strong(current, fresh)) {
        fresh->Start();
        return *fresh;
    }
    delete fresh;
    return *current;
}

std::atomic<uintptr_t> g_heldHandleValue{0x10000};

}  // namespace

ChildState::~ChildState() {
    if (pidfd >= 0) close(pidfd);
    if (resumeFd >= 0) close(resumeFd);
}

bool ChildState::ReapIfEnded(DWORD* code) {
    std::lock_guard<std::mutex> g(lock);
    if (!reaped) {
        siginfo_t info{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, kWaitFlags | WNOHANG) != 0 ||
            info.si_pid == 0)
            return false;
        exitCode = CodeFromStatus(info, *this);
        reaped = true;
        if (Watcher* watcher = g_watcher.load()) watcher->Forget(pid);
        if (resumeFd >= 0) {
            close(resumeFd);
            resumeFd = -1;
        }
        // Closed before the lock is let go: whoever else sees the end waits here until they are, so
        // a job held for the child has killed by the time its end is seen by anyone, and the agent
        // may exit right after.
        held.clear();
    }
    *code = exitCode;
    return true;
}

bool ChildState::Hold(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> g(lock);
    if (reaped) return false;
    held.push_back(std::move(object));
    return true;
}

void WatchChild(std::shared_ptr<ChildState> child) { TheWatcher().Watch(std::move(child)); }

}  // namespace hl::proc

namespace hl {

std::shared_ptr<ProcessObject> OpenOwnChild(pid_t pid, DWORD access) {
    // A process that never started a child has no watcher, and one made by fork() none of its
    // parent's children.
    proc::Watcher* watcher = proc::g_watcher.load();
    std::shared_ptr<proc::ChildState> state = watcher ? watcher->Find(pid) : nullptr;
    if (!state) return nullptr;
    // The record keeps its pidfd open while it lives, so the copy names this very child.
    const int fd = fcntl(state->pidfd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    return std::make_shared<proc::ChildProcess>(std::move(state), fd, access);
}

}  // namespace hl

namespace hl::proc {


bool RemoveGroupTree(const std::string& dir) {
    // Jobs that members made inside this one are left over when their creators were killed with it.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_type == DT_DIR && std::strncmp(e->d_name, kJobPrefix, sizeof kJobPrefix - 1) == 0)
                RemoveGroupTree(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

void RemoveGroupWhenEmpty(const std::string& dir) {
    if (RemoveGroupTree(dir)) return;
    TheWatcher().RemoveWhenEmpty(dir);
    // It may have emptied before the watcher looked at it.
    RemoveGroupTree(dir);
}

HANDLE ChildProcess::AcceptDuplicate(std::shared_ptr<KernelObject> object) {
    if (!std::dynamic_pointer_cast<JobObject>(object)) return nullptr;
    // A child that has ended already closed its handles: the copy goes with it at once.
    state_->Hold(std::move(object));
    return reinterpret_cast<HANDLE>(g_heldHandleValue.fetch_add(4));
}

bool ChildProcess::ConsumeSignal() {
    DWORD code;
    state_->ReapIfEnded(&code);
    return true;
}

DWORD ChildThread::Wait(DWORD ms) { return PollWait(*this, ms); }

bool ChildThread::ConsumeSignal() {
    DWORD code;
    state_->ReapIfEnded(&code);
    return true;
}

}  // namespace hl::proc

using namespace hl;
using namespace hl::proc;

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    std::shared_ptr<ProcessObject> process = ProcessFromHandle(hProcess, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (auto child = std::dynamic_pointer_cast<ChildProcess>(process)) {
        DWORD code;
        const bool ended = child->State()->ReapIfEnded(&code);
        *lpExitCode = ended ? code : STILL_ACTIVE;
        return TRUE;
    }
    if (process->Pid() == getpid() || !process->HasEnded()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    // Linux tells an exit status only to the parent.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    std::shared_ptr<ProcessObject> process = ProcessFromHandle(hProcess, PROCESS_TERMINATE);
    if (!process) return FALSE;
    if (process->Pid() == getpid()) _exit(static_cast<int>(uExitCode & 0xFF));
    // An ended process can no longer be terminated; its exit code stays what it was.
    if (process->HasEnded()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto child = std::dynamic_pointer_cast<ChildProcess>(process);
    std::unique_lock<std::mutex> g;
    if (child) {
        g = std::unique_lock<std::mutex>(child->State()->lock);
        if (child->State()->reaped) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (syscall(SYS_pidfd_send_signal, process->PidFd(), SIGKILL, nullptr, 0) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (child) {
        child->State()->terminated = true;
        child->State()->terminateCode = uExitCode;
        g.unlock();
        // A killed process is gone within moments; what it held (its job's last handle) closes then,
        // before the caller goes on, as the caller may end the agent next.
        child->Wait(kTerminationWaitMs);
    }
    return TRUE;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds) {
    if (!ProcessFromHandle(hProcess, PROCESS_QUERY_LIMITED_INFORMATION)) return WAIT_FAILED;
    return 0;
}
