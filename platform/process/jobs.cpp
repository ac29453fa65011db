// Job objects: a cgroup v2 group made under this process's own group, so that every process a
// member starts is a member too and one write to cgroup.kill ends them all. Where no group can be
// made (not root, no cgroup2 mount), the members' process groups stand in for it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hl/errno_map.h"
#include "hl/faults.h"
#include "hl/token.h"
#include "process/process_internal.h"

namespace hl::proc {

namespace {

// The limits live on the group's folder, where members in other processes find them.
constexpr char kLimitsAttribute[] = "user.hearthline.limits";
constexpr DWORD kBreakAway = JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

std::atomic<bool> g_processGroups{false};
std::atomic<unsigned> g_jobCount{0};

bool Octal(char c) { return c >= '0' && c <= '7'; }

// mountinfo escapes blanks and backslashes in paths as octal.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && Octal(s[i + 1]) && Octal(s[i + 2]) && Octal(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Cgroup2Mount() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, dev, root, mountPoint;
        head >> id >> parent >> dev >> root >> mountPoint;
        return Unescape(mountPoint);
    }
    return {};
}

// This process's group within the cgroup2 hierarchy ("/" for its root), "" when it is in none.
std::string OwnGroupPath() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    return {};
}

// The folder of a group path, "" when the cgroup2 hierarchy is not mounted.
std::string GroupFolder(const std::string& path) {
    const std::string mount = Cgroup2Mount();
    if (path.empty() || mount.empty()) return {};
    return path == "/" ? mount : mount + path;
}

// This process's group folder, "" when there is no cgroup2 hierarchy.
std::string OwnGroupFolder() { return GroupFolder(OwnGroupPath()); }

bool WriteText(const std::string& file, const std::string& text) {
    int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = write(fd, text.data(), text.size());
    int err = errno;
    close(fd);
    errno = err;
    return n == static_cast<ssize_t>(text.size());
}

// The group's files are worked on with the process's own credentials, whoever the calling thread
// impersonates: holding the job handle is what grants the work, as on the original, and a launcher
// puts a user's process into its job while it impersonates that user.
class AsProcess {
public:
    AsProcess() {
        if (!GetThreadImpersonation(&thread_)) return;
        const TokenCredentials self = ProcessCredentials();
        active_ = syscall(SYS_setresuid, -1, self.uid, -1) == 0;
        if (active_) syscall(SYS_setresgid, -1, self.gid, -1);
    }
    ~AsProcess() {
        if (!active_) return;
        const int err = errno;
        syscall(SYS_setresgid, -1, thread_.gid, -1);
        syscall(SYS_setresuid, -1, thread_.uid, -1);
        errno = err;
    }
    AsProcess(const AsProcess&) = delete;
    AsProcess& operator=(const AsProcess&) = delete;

private:
    TokenCredentials thread_;
    bool active_ = false;
};

// Groups whose creator ended before they emptied (the watcher ends with its process) are removed
// by the next process that makes a job there. A group that still has members stays.
void RemoveGroupsOfEndedCreators(const std::string& parent) {
    DIR* d = opendir(parent.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kJobPrefix, 0) != 0) continue;
        const pid_t creator = static_cast<pid_t>(std::strtol(name.c_str() + sizeof kJobPrefix - 1, nullptr, 10));
        if (creator > 0 && kill(creator, 0) != 0 && errno == ESRCH) RemoveGroupTree(parent + "/" + name);
    }
    closedir(d);
}

}  // namespace

JobObject::~JobObject() {
    AsProcess self;
    if (limits & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) KillMembers();
    for (const Member& m : members) close(m.pidfd);
    if (!dir.empty()) RemoveGroupWhenEmpty(dir);
}

void JobObject::KillMembers() {
    if (!dir.empty()) {
        if (WriteText(dir + "/cgroup.kill", "1")) return;
        // Kernels before 5.14 have no cgroup.kill: kill the members one by one until none is left.
        for (int round = 0; round < 100; ++round) {
            std::ifstream procs(dir + "/cgroup.procs");
            pid_t pid;
            bool any = false;
            while (procs >> pid) {
                kill(pid, SIGKILL);
                any = true;
            }
            if (!any) return;
        }
        return;
    }
    for (const Member& m : members) {
        if (m.pgid > 0 && m.pgid != getpgrp()) {
            kill(-m.pgid, SIGKILL);
        } else {
            syscall(SYS_pidfd_send_signal, m.pidfd, SIGKILL, nullptr, 0);
        }
    }
}

bool BreakAwayTarget(bool asked, std::string* dir, DWORD* error) {
    dir->clear();
    // Every process creation asks: the group's name alone tells whether this process is in a job,
    // before the mount table is read for its folder.
    const std::string path = OwnGroupPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.compare(slash + 1, sizeof kJobPrefix - 1, kJobPrefix) != 0) return true;
    const std::string own = GroupFolder(path);
    if (own.empty()) return true;
    char value[32] = {};
    ssize_t n = getxattr(own.c_str(), kLimitsAttribute, value, sizeof value - 1);
    const DWORD limits = n > 0 ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : 0;
    if (!(limits & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) && !asked) return true;
    if (!(limits & kBreakAway)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    *dir = own.substr(0, own.rfind('/'));
    return true;
}

void UseProcessGroupJobs(bool on) { g_processGroups = on; }

std::string JobGroupFolder(HANDLE job) {
    auto j = LookupHandleAs<JobObject>(job);
    return j ? j->dir : std::string();
}

}  // namespace hl::proc

using namespace hl;
using namespace hl::proc;

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCWSTR lpName) {
    uint32_t fault;
    if (TakeFault("CreateJobObjectW", &fault)) {
        SetLastError(fault);
        return nullptr;
    }
    if (lpName) {
        // Named jobs would need a namespace shared by processes; nothing here opens one by name.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto job = std::make_shared<JobObject>();
    AsProcess self;
    if (!g_processGroups) {
        const std::string own = OwnGroupFolder();
        if (!own.empty()) {
            RemoveGroupsOfEndedCreators(own);
            std::string dir = own + "/" + kJobPrefix + std::to_string(getpid()) + "-" + std::to_string(++g_jobCount);
            if (mkdir(dir.c_str(), 0755) == 0) job->dir = std::move(dir);
        }
    }
    return InsertHandle(std::move(job));
}

BOOL SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass, LPVOID lpJobObjectInformation,
                             DWORD cbJobObjectInformationLength) {
    auto job = LookupHandleAs<JobObject>(hJob);
    if (!job) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD size = 0, offered = 0;
    if (JobObjectInformationClass == JobObjectBasicLimitInformation) {
        size = sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION);
    } else if (JobObjectInformationClass == JobObjectExtendedLimitInformation) {
        size = sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION);
        offered = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | kBreakAway;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!lpJobObjectInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cbJobObjectInformationLength != size) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    const DWORD flags = static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(lpJobObjectInformation)->LimitFlags;
    if (flags & ~offered) {
        // These three belong to the extended class only; the other limits have no counterpart here.
        const DWORD extendedOnly = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | kBreakAway;
        SetLastError((flags & ~offered & ~extendedOnly) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(job->lock);
    AsProcess self;
    if (!job->dir.empty()) {
        const std::string value = std::to_string(flags);
        if (setxattr(job->dir.c_str(), kLimitsAttribute, value.data(), value.size(), 0) != 0) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    job->limits = flags;
    return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess) {
    uint32_t fault;
    if (TakeFault("AssignProcessToJobObject", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    auto job = LookupHandleAs<JobObject>(hJob);
    if (!job) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<ProcessObject> process = ProcessFromHandle(hProcess, PROCESS_SET_QUOTA | PROCESS_TERMINATE);
    if (!process) return FALSE;
    if (process->HasEnded()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const pid_t pid = process->Pid();
    std::lock_guard<std::mutex> g(job->lock);
    AsProcess self;
    if (!job->dir.empty()) {
        if (!WriteText(job->dir + "/cgroup.procs", std::to_string(pid))) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    const int pidfd = fcntl(process->PidFd(), F_DUPFD_CLOEXEC, 3);
    if (pidfd < 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // The member's group stands for the job only when the member leads it (and it is not this
    // process's own group); a child that has not started its program yet can still be made to lead one.
    pid_t pgid = getpgid(pid);
    if (pgid != pid && setpgid(pid, pid) == 0) pgid = pid;
    if (pgid != pid || pgid == getpgrp()) pgid = 0;
    job->members.push_back(JobObject::Member{pgid, pidfd});
    return TRUE;
}
