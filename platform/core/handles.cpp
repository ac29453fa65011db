// Handle identity: closing and duplicating entries of the kernel-object table, the pseudo-handles
// and the process and thread ids. Objects themselves come from their own areas.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "core/kernel_object.h"
#include "hl/faults.h"
#include "hl/process_handle.h"
#include "win32/core.h"

namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

bool IsPseudo(HANDLE h) { return h == kCurrentProcess || h == kCurrentThread; }

// Ids are asked for on every log record and every mutex turn: each thread keeps its own and its
// process's, and a fork makes every thread ask again. A child made by clone3 execs before it asks.
std::atomic<unsigned> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct CachedIds {
    unsigned forks = ~0u;
    DWORD process = 0;
    DWORD thread = 0;
};

thread_local CachedIds t_ids;

const CachedIds& Ids() {
    static const bool watching = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (t_ids.forks != forks || !watching) {
        t_ids.process = static_cast<DWORD>(getpid());
        t_ids.thread = static_cast<DWORD>(syscall(SYS_gettid));
        t_ids.forks = forks;
    }
    return t_ids;
}

}  // namespace

HANDLE GetCurrentProcess(void) { return kCurrentProcess; }
HANDLE GetCurrentThread(void) { return kCurrentThread; }
DWORD GetCurrentProcessId(void) { return Ids().process; }
DWORD GetCurrentThreadId(void) { return Ids().thread; }

BOOL CloseHandle(HANDLE hObject) {
    if (IsPseudo(hObject)) return TRUE;
    if (!hObject || !hl::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
    // The source is closed whatever the outcome, as the original does.
    struct CloseSource {
        HANDLE h;
        bool armed;
        ~CloseSource() {
            if (armed && !IsPseudo(h)) hl::RemoveHandle(h);
        }
    } closeSource{hSourceHandle, (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0 && hSourceProcessHandle == kCurrentProcess};

    if (lpTargetHandle) *lpTargetHandle = nullptr;
    if (hSourceProcessHandle != kCurrentProcess) {
        // Taking handles out of another process has no counterpart here.
        SetLastError(hl::LookupHandle(hSourceProcessHandle) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (IsPseudo(hSourceHandle)) {
        // A real handle to the own process or thread would need the process area's objects.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::shared_ptr<hl::KernelObject> object = hl::LookupHandle(hSourceHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (hTargetProcessHandle == kCurrentProcess) {
        if (!lpTargetHandle) {
            // Only closing the source was asked for.
            if (dwOptions & DUPLICATE_CLOSE_SOURCE) return TRUE;
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *lpTargetHandle = hl::InsertHandle(std::move(object));
        return TRUE;
    }
    std::shared_ptr<hl::KernelObject> target = hl::LookupHandle(hTargetProcessHandle);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint32_t fault;
    if (hl::TakeFault("DuplicateHandle", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    HANDLE value = target->AcceptDuplicate(std::move(object));
    if (!value) {
        // A process takes only the kinds of handle it can hold for itself (jobs); a target that is
        // no process is a wrong handle.
        SetLastError(std::dynamic_pointer_cast<hl::ProcessObject>(target) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpTargetHandle) *lpTargetHandle = value;
    return TRUE;
}
