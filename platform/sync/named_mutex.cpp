#include "sync/named_mutex.h"

#include <cerrno>
#include <ctime>

#include <unistd.h>

#include "hl/faults.h"
#include "hl/security_apply.h"
#include "win32/sync.h"

namespace hl {

void Mutex::Initialise(void* payload, bool initialOwner) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto* native = static_cast<pthread_mutex_t*>(payload);
    pthread_mutex_init(native, &attr);
    pthread_mutexattr_destroy(&attr);
    if (initialOwner) pthread_mutex_lock(native);
}

DWORD Mutex::Wait(DWORD ms) {
    int rc;
    if (ms == INFINITE) {
        rc = pthread_mutex_lock(Native());
    } else if (ms == 0) {
        rc = pthread_mutex_trylock(Native());
    } else {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_timedlock(Native(), &deadline);
    }
    switch (rc) {
        case 0: return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The owner died holding it: the caller now owns it, and learns that what it guards
            // may be half-written.
            pthread_mutex_consistent(Native());
            return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT: return WAIT_TIMEOUT;
        case EAGAIN: SetLastError(ERROR_TOO_MANY_POSTS); return WAIT_FAILED;
        default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
    }
}

bool Mutex::Release() {
    // Only the owner may release. The kernel keeps the owner's thread id in the robust mutex's
    // lock word; asking first spares an unlock of a mutex this thread does not hold, which
    // pthreads would refuse too but which race checkers count as a fault.
    constexpr int kOwnerTidMask = 0x3fffffff;
    if ((Native()->__data.__owner & kOwnerTidMask) != static_cast<int>(gettid())) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (pthread_mutex_unlock(Native()) == 0) return true;
    SetLastError(ERROR_NOT_OWNER);
    return false;
}

namespace {

HANDLE OpenMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name,
                 SharedSegment::Disposition disposition) {
    const bool everyone = attributes && DescriptorGrantsEveryone(attributes->lpSecurityDescriptor);
    bool existed = false;
    auto segment = SharedSegment::Open('m', name, disposition, sizeof(pthread_mutex_t), true, everyone, &existed,
                                       [&](void* payload) { Mutex::Initialise(payload, initialOwner); });
    if (!segment) return nullptr;
    HANDLE h = InsertHandle(std::make_shared<Mutex>(std::move(segment)));
    // An existing mutex is opened, not taken: the initial-owner request applies only to a new one.
    SetLastError(existed && disposition == SharedSegment::Disposition::CreateOrOpen ? ERROR_ALREADY_EXISTS
                                                                                    : ERROR_SUCCESS);
    return h;
}

}  // namespace

}  // namespace hl

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    uint32_t fault;
    if (hl::TakeFault("CreateMutexW", &fault)) {
        SetLastError(fault);
        return nullptr;
    }
    return hl::OpenMutex(lpMutexAttributes, bInitialOwner, lpName, hl::SharedSegment::Disposition::CreateOrOpen);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    uint32_t fault;
    if (hl::TakeFault("OpenMutexW", &fault)) {
        SetLastError(fault);
        return nullptr;
    }
    return hl::OpenMutex(nullptr, FALSE, lpName, hl::SharedSegment::Disposition::OpenExisting);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto mutex = hl::LookupHandleAs<hl::Mutex>(hMutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return mutex->Release();
}
