// Process handles: OpenProcess and GetProcessId over pidfds.
#include "hl/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "hl/errno_map.h"
#include "sessions/proc_files.h"
#include "sync/wait_support.h"
#include "win32/psapi.h"

namespace hl {

namespace {

constexpr DWORD kAnyoneMayHave = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The rights the calling thread may have on a process of user `owner`: all for root and the owner,
// the harmless ones for anyone else, as Windows gives other users' processes without SeDebugPrivilege.
DWORD GrantableAccess(uid_t owner) { return geteuid() == 0 || geteuid() == owner ? PROCESS_ALL_ACCESS : kAnyoneMayHave; }

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int pidfd, DWORD access) : pid_(pid), pidfd_(pidfd), access_(access) {}

ProcessObject::~ProcessObject() {
    if (pidfd_ >= 0) close(pidfd_);
}

DWORD ProcessObject::Wait(DWORD ms) { return PollWait(*this, ms); }

bool ProcessObject::HasEnded() const {
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

std::shared_ptr<ProcessObject> OpenProcessObject(pid_t pid, DWORD access) {
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only a parent learns a process's exit status on Linux.
    if (std::shared_ptr<ProcessObject> child = OpenOwnChild(pid, access)) return child;
    int fd = PidFdOpen(pid);
    if (fd < 0) {
        // No such process, or an id of a thread that leads no process: Windows answers both so.
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
        return nullptr;
    }
    return std::make_shared<ProcessObject>(pid, fd, access);
}

std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE h, DWORD needed) {
    if (h == GetCurrentProcess()) return OpenProcessObject(getpid(), PROCESS_ALL_ACCESS);
    auto process = LookupHandleAs<ProcessObject>(h);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((process->Access() & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return process;
}

}  // namespace hl

using namespace hl;

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    const pid_t pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0 || dwProcessId > static_cast<DWORD>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ProcessIdentity identity;
    if (!ReadProcessIdentity(pid, &identity)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD grantable = GrantableAccess(identity.uid);
    DWORD access = dwDesiredAccess & ~MAXIMUM_ALLOWED;
    if (access & GENERIC_ALL) access |= PROCESS_ALL_ACCESS;
    if (access & GENERIC_READ) access |= PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | READ_CONTROL;
    if (access & GENERIC_WRITE) access |= PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_CREATE_THREAD;
    if (access & GENERIC_EXECUTE) access |= SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
    access &= PROCESS_ALL_ACCESS;
    if (access & ~grantable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (dwDesiredAccess & MAXIMUM_ALLOWED) access |= grantable;
    // Full query rights include the limited ones, as on Windows.
    if (access & PROCESS_QUERY_INFORMATION) access |= PROCESS_QUERY_LIMITED_INFORMATION;
    std::shared_ptr<ProcessObject> process = OpenProcessObject(pid, access);
    return process ? InsertHandle(std::move(process)) : nullptr;
}

DWORD GetProcessId(HANDLE Process) {
    if (Process == GetCurrentProcess()) return GetCurrentProcessId();
    auto process = LookupHandleAs<ProcessObject>(Process);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(process->Pid());
}
