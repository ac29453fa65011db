// Critical sections: recursive pthread mutexes, since Windows critical sections are re-entrant.
#include <pthread.h>

#include <new>

#include "hl/faults.h"
#include "win32/sync.h"

namespace {

// Allocates the mutex on the heap and stores it in impl; the spin count is only recorded, since
// the locking calls below never read it. When allocation fails, the last error is
// ERROR_NOT_ENOUGH_MEMORY and impl is left untouched.
bool Initialise(LPCRITICAL_SECTION cs, DWORD spinCount) {
    auto* native = new (std::nothrow) pthread_mutex_t;
    if (!native) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread already inside can enter again; each Enter then needs its own Leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(native, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->impl = native;
    cs->SpinCount = spinCount;
    return true;
}

// Valid only after one of the Initialize calls has set impl.
pthread_mutex_t* Native(LPCRITICAL_SECTION cs) { return static_cast<pthread_mutex_t*>(cs->impl); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { Initialise(lpCriticalSection, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    uint32_t fault;
    // A fault reported by hl::TakeFault becomes the last error, and no mutex is made.
    if (hl::TakeFault("InitializeCriticalSectionAndSpinCount", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    return Initialise(lpCriticalSection, dwSpinCount);
}

// The flags argument is ignored.
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount, DWORD) {
    return Initialise(lpCriticalSection, dwSpinCount);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { pthread_mutex_lock(Native(lpCriticalSection)); }

// Because the mutex is recursive, the owner re-entering also succeeds, so TRUE always means one
// more Leave is owed.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return pthread_mutex_trylock(Native(lpCriticalSection)) == 0;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { pthread_mutex_unlock(Native(lpCriticalSection)); }

// impl is reset to null below, so a second delete does nothing.
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection->impl) return;
    pthread_mutex_destroy(Native(lpCriticalSection));
    delete Native(lpCriticalSection);
    lpCriticalSection->impl = nullptr;
}
