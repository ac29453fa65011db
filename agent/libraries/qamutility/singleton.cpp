#include "qamutility/singleton.h"

#include <utility>
#include <vector>

#include "hl/process_exit.h"
#include "win32/core.h"
#include "win32/sync.h"

namespace qam {

namespace {

struct Cleanup {
    int priority;
    unsigned long sequence;
    void (*run)(void*);
    void* context;
};

// Built by the library's static start-up (before ordinary statics, so their constructors may use
// singletons) and torn down last, which is the library's unload.
class SingletonLifetime {
public:
    SingletonLifetime() { InitializeCriticalSection(&lock_); }
    ~SingletonLifetime() {
        UnloadSingletons();
        // Unloaded while the process goes on, nothing of this library can run any more, so the lock
        // goes with it; at exit, threads still working may reach it, so it stays.
        if (!hl::ProcessIsExiting()) DeleteCriticalSection(&lock_);
    }

    CRITICAL_SECTION lock_;
    std::vector<Cleanup> cleanups_;
    unsigned long nextSequence_ = 0;
    std::atomic<DWORD> unloadingThread_{0};
    bool unloaded_ = false;
    bool exitWatched_ = false;
};

SingletonLifetime g_lifetime __attribute__((init_priority(101)));

// Marks the exit just before the lifetime object's teardown, whether or not a singleton was ever
// made, so that teardown tells an exit from an unload.
struct ExitWatch {
    ExitWatch() { hl::WatchProcessExit(); }
} g_exitWatch __attribute__((init_priority(102)));

// Removes and returns the clean-up that runs next: the lowest priority number, newest first.
bool TakeNextCleanup(Cleanup* next) {
    auto& all = g_lifetime.cleanups_;
    if (all.empty()) return false;
    size_t best = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].priority < all[best].priority ||
            (all[i].priority == all[best].priority && all[i].sequence > all[best].sequence))
            best = i;
    }
    *next = all[best];
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(best));
    return true;
}

[[noreturn]] void Terminate(LPCWSTR text) {
    OutputDebugStringW(text);
    if (IsDebuggerPresent()) DebugBreak();
    ExitProcess(50);
}

}  // namespace

void EnterSingletonLock() { EnterCriticalSection(&g_lifetime.lock_); }
void LeaveSingletonLock() { LeaveCriticalSection(&g_lifetime.lock_); }

void RegisterSingletonCleanup(int priority, void (*cleanup)(void*), void* context) {
    SingletonLockGuard lock;
    // After this library's lifetime object was built, so exit marks itself before unloading it.
    if (!std::exchange(g_lifetime.exitWatched_, true)) hl::WatchProcessExit();
    g_lifetime.cleanups_.push_back(Cleanup{priority, g_lifetime.nextSequence_++, cleanup, context});
}

void UnloadSingletons() {
    {
        SingletonLockGuard lock;
        if (g_lifetime.unloaded_) return;
        g_lifetime.unloaded_ = true;
        g_lifetime.unloadingThread_.store(GetCurrentThreadId());
    }
    // Clean-ups run outside the lock, so a thread that tries to create a singleton meanwhile reaches
    // the unload check instead of waiting on a clean-up that may be waiting on it.
    for (;;) {
        Cleanup next;
        {
            SingletonLockGuard lock;
            if (!TakeNextCleanup(&next)) return;
        }
        next.run(next.context);
    }
}

void TerminateIfUnloadingOnAnotherThread() {
    DWORD unloading = g_lifetime.unloadingThread_.load();
    if (unloading != 0 && unloading != GetCurrentThreadId()) TerminateOnSingletonCreatedDuringUnload();
}

bool SingletonsGoneWithProcessExit(bool destroyed) {
    const DWORD unloading = g_lifetime.unloadingThread_.load();
    if (unloading == 0 || !hl::ProcessIsExiting()) return false;
    // The unloading thread's own clean-ups may still create what they use, as at any unload.
    return destroyed || unloading != GetCurrentThreadId();
}

void TerminateOnDestroyedSingleton() {
    Terminate(u"\n*** QAMUTILITY: ATTEMPTED TO USE ALREADY DESTROYED SINGLETON, PROCESS WILL BE TERMINATED ***\n");
}

void TerminateOnSingletonCreatedDuringUnload() {
    Terminate(
        u"\n*** QAMUTILITY: ATTEMPTED TO INITIALIZE A SINGLETON ON MODULE UNLOAD FROM THE WRONG THREAD, PROCESS "
        u"WILL BE TERMINATED ***\n");
}

}  // namespace qam
