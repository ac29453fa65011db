// The life cycle shared by the utility library's process-wide objects (the agent log, the install-log
// path, the security-descriptor table, the message modules): each is created on first use under one
// library-wide critical section, registers a clean-up with a priority number, and is destroyed when
// the library that links this code is unloaded (or the process ends). The unloading thread records
// itself first; touching a singleton after its destruction, or creating one during unload from
// another thread, ends the process with exit code 50.
#pragma once

#include <atomic>

#include "win32/types.h"

namespace qam {

// Clean-ups run in ascending order of these numbers; equal numbers run newest first. The agent log
// goes last so that every other clean-up may still log.
enum SingletonCleanupPriority : int {
    SINGLETON_PRIORITY_DEFAULT = 100,
    SINGLETON_PRIORITY_INSTALL_LOG_PATH = 900,
    SINGLETON_PRIORITY_AGENT_LOG = 1000,
};

// The library-wide lock under which singletons are created. Re-entrant, so a singleton's
// construction may use another singleton.
void EnterSingletonLock();
void LeaveSingletonLock();

// Called under the singleton lock by a singleton that has just been created.
void RegisterSingletonCleanup(int priority, void (*cleanup)(void* context), void* context);

// Runs at module unload: records the calling thread as the unloading thread, then runs every
// registered clean-up by priority (including those registered while it runs). Runs once.
void UnloadSingletons();

// Both print their debug text, break into an attached debugger and end the process with code 50.
[[noreturn]] void TerminateOnDestroyedSingleton();
[[noreturn]] void TerminateOnSingletonCreatedDuringUnload();

// Called under the lock before a creation: ends the process when unload runs on another thread.
void TerminateIfUnloadingOnAnotherThread();

// True when the process is exiting and its unload has begun, so that a use after destruction (or a
// creation from another thread) is a thread still at work while the process ends, not a fault.
bool SingletonsGoneWithProcessExit(bool destroyed);

// Holds the singleton lock for a scope.
class SingletonLockGuard {
public:
    SingletonLockGuard() { EnterSingletonLock(); }
    ~SingletonLockGuard() { LeaveSingletonLock(); }
    SingletonLockGuard(const SingletonLockGuard&) = delete;
    SingletonLockGuard& operator=(const SingletonLockGuard&) = delete;
};

// The default clean-up: the object is deleted.
template <typename T>
void DeleteSingleton(T* object) {
    delete object;
}

// One process-wide T, built with `new T` on first use. Cleanup(T*) runs at unload after the
// singleton has been marked destroyed; by default it deletes the object.
template <typename T, int Priority, void (*Cleanup)(T*) = &DeleteSingleton<T>>
class Singleton {
public:
    static T& Instance() {
        LONG state = s_state.load(std::memory_order_acquire);
        if (state & kDestroyed) TerminateOnDestroyedSingleton();
        if (state & kCreated) return *s_object;
        return Create();
    }

    // Instance(), or null when the process is exiting and the object is gone or may no longer be
    // made: a thread that is still logging while the process ends loses its record, and the process
    // keeps the exit code it was given.
    static T* InstanceUnlessExiting() {
        LONG state = s_state.load(std::memory_order_acquire);
        if (state != kCreated && SingletonsGoneWithProcessExit((state & kDestroyed) != 0))
            return nullptr;
        return &Instance();
    }

    // True once Instance() has built the object and it has not been destroyed since.
    static bool IsAlive() { return s_state.load(std::memory_order_acquire) == kCreated; }

private:
    enum : LONG { kCreated = 1, kDestroyed = 2 };

    static T& Create() {
        SingletonLockGuard lock;
        LONG state = s_state.load(std::memory_order_acquire);
        if (state & kDestroyed) TerminateOnDestroyedSingleton();
        if (!(state & kCreated)) {
            TerminateIfUnloadingOnAnotherThread();
            s_object = new T;
            RegisterSingletonCleanup(Priority, &Destroy, nullptr);
            s_state.store(kCreated, std::memory_order_release);
        }
        return *s_object;
    }

    static void Destroy(void*) {
        s_state.store(kCreated | kDestroyed, std::memory_order_release);
        Cleanup(s_object);
    }

    static inline std::atomic<LONG> s_state{0};
    static inline T* s_object = nullptr;
};

}  // namespace qam
