// Process objects for the areas of the layer: OpenProcess makes them, the process area makes them
// for the processes it starts and adds what only a parent knows (exit codes, termination). Code
// above the layer uses the Win32 calls instead.
#pragma once

#include <sys/types.h>

#include <memory>

#include "core/kernel_object.h"
#include "win32/types.h"

namespace hl {

// A process named by a pidfd: the object keeps naming the process it was made for after its id is
// reused, and it is signalled (waits, PollFd) once that process has ended.
class ProcessObject : public KernelObject {
public:
    // Takes ownership of pidfd.
    ProcessObject(pid_t pid, int pidfd, DWORD access);
    ~ProcessObject() override;
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    DWORD Wait(DWORD ms) override;
    int PollFd() const override { return pidfd_; }

    pid_t Pid() const { return pid_; }
    int PidFd() const { return pidfd_; }
    // The PROCESS_* rights the handle was opened with.
    DWORD Access() const { return access_; }
    // True once the process has ended.
    bool HasEnded() const;

private:
    const pid_t pid_;
    const int pidfd_;
    const DWORD access_;
};

// A new process object for pid (ERROR_INVALID_PARAMETER when there is no such process). For a child
// of this process not yet reaped it is one that knows the child's exit code, as its creator's is.
std::shared_ptr<ProcessObject> OpenProcessObject(pid_t pid, DWORD access);
// That object for an unreaped child of this process; null for any other process.
std::shared_ptr<ProcessObject> OpenOwnChild(pid_t pid, DWORD access);
// The object behind a process handle whose access includes `needed`; null with ERROR_INVALID_HANDLE
// or ERROR_ACCESS_DENIED in the last error. GetCurrentProcess() is answered with an object of its own.
std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE h, DWORD needed);

}  // namespace hl
