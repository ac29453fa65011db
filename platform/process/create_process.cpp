// Process creation: the program, its arguments, environment, folder, standard handles and
// credentials are all prepared first; the child then makes only raw system calls up to its exec
// (child_start.cpp), since it is a copy of a process with other threads whose locks it cannot trust,
// or runs in this process's own memory.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hl/environment.h"
#include "hl/errno_map.h"
#include "hl/file_handle.h"
#include "hl/strings.h"
#include "hl/token.h"
#include "process/child_start.h"
#include "process/process_internal.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace hl::proc {

namespace {

// Owns every string the child will see; argv and envp hold pointers into args and env, so neither
// of those vectors may grow once the pointers are taken.
struct Plan {
    std::string program;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<std::string> env;
    std::vector<char*> envp;
    char* pidDigits = nullptr;  // inside the command-line variable; the child writes its id there
    std::optional<std::string> directory;
    int stdFds[3] = {0, 1, 2};
    bool newSession = false;
    bool ownGroup = false;
    bool setCredentials = false;
    bool regain = false;  // the creating thread impersonates: back to the process's user first
    uid_t regainUid = 0;
    bool setGroups = false;
    std::vector<gid_t> groups;
    gid_t gid = 0;
    uid_t uid = 0;
    bool suspended = false;
    // Write end of the status pipe, on which the child sends a Report.
    int statusFd = -1;
    // Child end of the resume socket pair; -1 unless the child starts suspended.
    int resumeFd = -1;
};

// A failure at the directory step reports ERROR_DIRECTORY; any other step has its errno
// translated.
DWORD ErrorOf(const Report& r) {
    if (r.step == kDirectory) return ERROR_DIRECTORY;
    return Win32ErrorFromErrno(r.error);
}

// A null block copies this process's environment under the lock. Otherwise the block is a run of
// NUL-terminated strings ended by an empty one, in UTF-16 or narrow form; for example
// "A=1\0B=2\0\0" gives two entries.
std::vector<std::string> EnvironmentFrom(const void* block, bool unicode) {
    std::vector<std::string> env;
    if (!block) {
        std::lock_guard<std::mutex> g(EnvironmentLock());
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    } else if (unicode) {
        for (auto* p = static_cast<const char16_t*>(block); *p; p += std::char_traits<char16_t>::length(p) + 1)
            env.push_back(Utf16ToUtf8(std::u16string_view(p)));
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) env.emplace_back(p);
    }
    return env;
}

void CloseIf(int fd) {
    if (fd >= 0) close(fd);
}

// Shared by both public entry points: a null asUser runs the child as this process's user,
// switching credentials only when the calling thread impersonates. Everything the child needs is
// resolved into a Plan here, so that StartChild gets only raw pointers and descriptors.
BOOL Create(const TokenCredentials* asUser, LPCWSTR lpApplicationName, LPWSTR lpCommandLine, DWORD flags,
            LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi) {
    if (!pi || !si || (!lpApplicationName && !lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With only an application name, the line is that name as a quoted first word, so a path with
    // blanks still splits back into one word.
    const std::u16string line =
        lpCommandLine ? std::u16string(lpCommandLine) : QuoteArgument(lpApplicationName, true);
    // Splitting always yields the program word first, even an empty one, so words[0] exists.
    std::vector<std::u16string> words = SplitCommandLine(line, ArgumentRules::CRuntime);
    const std::u16string programWord = lpApplicationName ? std::u16string(lpApplicationName) : words[0];

    Plan plan;
    std::optional<std::string> program = FindProgram(Utf16ToUtf8(programWord), std::nullopt);
    if (!program) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    plan.program = *program;
    // An empty command line still gives the child an argv[0]: the program word.
    if (line.empty()) words[0] = programWord;
    for (const auto& w : words) plan.args.push_back(Utf16ToUtf8(w));
    for (auto& a : plan.args) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);

    const std::string prefix = std::string(kCommandLineVariable) + "=";
    const std::string rootPrefix = "HEARTHLINE_ROOT=";
    bool hasRoot = false;
    for (std::string& e : EnvironmentFrom(lpEnvironment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0)) {
        // An inherited command-line variable is dropped, so the child sees only the one added
        // below.
        if (e.rfind(prefix, 0) == 0) continue;
        hasRoot = hasRoot || e.rfind(rootPrefix, 0) == 0;
        plan.env.push_back(std::move(e));
    }
    // The machine-state root is the machine the child lives on, not a setting of the user's: a child
    // given an environment block of its own (a user's, made for a logon) still finds the same
    // registry, folders and pipes.
    if (!hasRoot) {
        if (std::optional<std::string> root = GetEnv("HEARTHLINE_ROOT")) plan.env.push_back(rootPrefix + *root);
    }
    // The id field is a fixed width of zeros that the child overwrites with its own id in place.
    // TakeLineFromParent then accepts the line only when that id and the ':' at that width match.
    plan.env.push_back(prefix + std::string(kCommandLinePidDigits, '0') + ":" + Utf16ToUtf8(line));
    for (auto& e : plan.env) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    // Points just past the prefix in the entry added last; this is valid because env is not
    // changed after this point.
    plan.pidDigits = plan.env.back().data() + prefix.size();
    if (lpCurrentDirectory) plan.directory = Utf16ToUtf8(lpCurrentDirectory);

    if (asUser) {
        plan.setCredentials = true;
        plan.uid = asUser->uid;
        plan.gid = asUser->gid;
        plan.groups = asUser->groups;
    } else {
        TokenCredentials impersonated;
        if (GetThreadImpersonation(&impersonated)) {
            // A process created while its creator impersonates runs as the process itself.
            const TokenCredentials self = ProcessCredentials();
            plan.setCredentials = true;
            plan.uid = self.uid;
            plan.gid = self.gid;
            plan.groups = self.groups;
        }
    }
    if (plan.setCredentials) {
        const TokenCredentials self = ProcessCredentials();
        // When the thread impersonates, the effective uid differs from the process's, so the child
        // must first return to the process's uid before it can take the target credentials.
        plan.regain = geteuid() != self.uid;
        plan.regainUid = self.uid;
        // Groups are set only when they differ from the ones the thread now has.
        plan.setGroups = ThreadGroups() != plan.groups;
    }

    std::string breakAwayDir;
    DWORD breakAwayError = 0;
    // Fails only when this process is in a job whose limits allow no breakaway. A non-empty folder
    // is the parent of this process's job group, where the child will be placed instead.
    if (!BreakAwayTarget((flags & CREATE_BREAKAWAY_FROM_JOB) != 0, &breakAwayDir, &breakAwayError)) {
        SetLastError(breakAwayError);
        return FALSE;
    }
    plan.newSession = (flags & CREATE_NEW_CONSOLE) != 0;
    // Without a group of its own a job of process groups would still reach the child.
    plan.ownGroup = (flags & CREATE_BREAKAWAY_FROM_JOB) && breakAwayDir.empty();
    plan.suspended = (flags & CREATE_SUSPENDED) != 0;

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int i = 0; i < 3; ++i) {
        if (si->dwFlags & STARTF_USESTDHANDLES) {
            HANDLE h = i == 0 ? si->hStdInput : i == 1 ? si->hStdOutput : si->hStdError;
            int fd = FileDescriptorOf(h);
            plan.stdFds[i] = fd >= 0 ? fd : devNull;
        } else if (plan.newSession || fcntl(i, F_GETFD) < 0) {
            plan.stdFds[i] = devNull;
        }
    }

    int status[2] = {-1, -1}, resume[2] = {-1, -1};
    int group = -1;
    // Closes whatever is open; entries still at -1 are skipped.
    auto closeAll = [&] {
        CloseIf(devNull);
        CloseIf(status[0]);
        CloseIf(status[1]);
        CloseIf(resume[0]);
        CloseIf(resume[1]);
        CloseIf(group);
    };
    // The resume socket is made only for a suspended child.
    if (devNull < 0 || pipe2(status, O_CLOEXEC) != 0 ||
        (plan.suspended && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, resume) != 0)) {
        int err = errno;
        closeAll();
        SetLastErrorFromErrno(err);
        return FALSE;
    }
    plan.statusFd = status[1];
    plan.resumeFd = resume[0];
    if (!breakAwayDir.empty()) {
        // The target folder is opened so that StartChild can place the child in it.
        group = open(breakAwayDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (group < 0) {
            int err = errno;
            closeAll();
            SetLastErrorFromErrno(err);
            return FALSE;
        }
    }

    // Raw pointers into plan, which stays alive until StartChild returns.
    ChildSteps steps;
    steps.program = plan.program.c_str();
    steps.argv = plan.argv.data();
    steps.envp = plan.envp.data();
    steps.pidDigits = plan.pidDigits;
    steps.directory = plan.directory ? plan.directory->c_str() : nullptr;
    for (int i = 0; i < 3; ++i) steps.stdFds[i] = plan.stdFds[i];
    steps.newSession = plan.newSession;
    steps.ownGroup = plan.ownGroup;
    steps.setCredentials = plan.setCredentials;
    steps.regain = plan.regain;
    steps.regainUid = plan.regainUid;
    steps.setGroups = plan.setGroups;
    steps.groups = plan.groups.data();
    steps.groupCount = plan.groups.size();
    steps.gid = plan.gid;
    steps.uid = plan.uid;
    steps.suspended = plan.suspended;
    steps.statusFd = plan.statusFd;
    steps.resumeFd = plan.resumeFd;

    int pidfd = -1;
    sigset_t all, old;
    sigfillset(&all);
    // Every signal is blocked while the child is started, so the child begins with that mask and
    // no handler of this process runs in it; the old mask is restored right after.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const long pid = StartChild(steps, group, &pidfd);
    // Captured at once, before the following calls can change errno.
    const int cloneErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The parent keeps the status pipe's read end and its own end of the resume socket.
    const int statusRead = status[0], resumeWrite = resume[1];
    // Moved out so that closeAll closes only the child's ends, /dev/null and the group folder.
    status[0] = resume[1] = -1;
    closeAll();
    if (pid < 0) {
        CloseIf(statusRead);
        CloseIf(resumeWrite);
        SetLastErrorFromErrno(cloneErr);
        return FALSE;
    }
    Report report{};
    ssize_t n;
    do n = read(statusRead, &report, sizeof report);
    while (n < 0 && errno == EINTR);
    close(statusRead);
    // The status pipe is close-on-exec, so a successful exec closes it and read returns 0. A full
    // Report is a failure unless its step is kReady. A short or empty read is a success for a
    // normal child but a failure for a suspended one, which must report kReady before it waits.
    const bool failed = n == static_cast<ssize_t>(sizeof report) ? report.step != kReady : plan.suspended;
    if (failed) {
        // Reaped here, so a failed creation leaves no zombie behind.
        siginfo_t info{};
        // Retries only on EINTR.
        while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | __WALL) != 0 &&
               errno == EINTR) {
        }
        close(pidfd);
        CloseIf(resumeWrite);
        SetLastError(n == static_cast<ssize_t>(sizeof report) ? ErrorOf(report) : ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Shared by the watcher and by the process and thread handles; it holds the parent's end of
    // the resume socket.
    auto state = std::make_shared<ChildState>(static_cast<pid_t>(pid), pidfd, resumeWrite);
    WatchChild(state);
    // The process object gets its own duplicate of the pidfd, at 3 or above and close-on-exec.
    const int objectFd = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
    pi->hProcess = InsertHandle(std::make_shared<ChildProcess>(state, objectFd, PROCESS_ALL_ACCESS));
    pi->hThread = InsertHandle(std::make_shared<ChildThread>(state));
    pi->dwProcessId = static_cast<DWORD>(pid);
    pi->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process's
    return TRUE;
}

}  // namespace

}  // namespace hl::proc

using namespace hl;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    return proc::Create(nullptr, lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                        lpStartupInfo, lpProcessInformation);
}

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) {
    TokenCredentials credentials;
    // The token is resolved to credentials before anything else; a handle that names no token
    // fails here.
    if (!GetTokenCredentials(hToken, &credentials)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return proc::Create(&credentials, lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment,
                        lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

// Sends the single byte that releases a suspended child, then closes the socket. It returns 1 the
// first time and 0 once the socket is gone or for a child that was never suspended.
DWORD ResumeThread(HANDLE hThread) {
    auto thread = LookupHandleAs<proc::ChildThread>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    proc::ChildState& child = *thread->State();
    // Held so that two callers cannot both send or both close.
    std::lock_guard<std::mutex> g(child.lock);
    if (child.resumeFd < 0) return 0;
    const char go = 1;
    ssize_t n;
    // A socket rather than a pipe: a child killed while it waited must not raise SIGPIPE here.
    do n = send(child.resumeFd, &go, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    close(child.resumeFd);
    child.resumeFd = -1;
    return 1;
}
