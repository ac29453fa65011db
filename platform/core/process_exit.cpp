#include "hl/process_exit.h"

#include <atomic>

extern "C" int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
extern "C" void* __dso_handle;

namespace hl {

namespace {

std::atomic<bool> g_exiting{false};

void MarkExiting(void*) { g_exiting.store(true); }

}  // namespace

void WatchProcessExit() {
    // Registered for this library, which stays loaded until the process ends, so the mark runs at
    // exit only, never when the module that asked for it is unloaded.
    __cxa_atexit(&MarkExiting, nullptr, &__dso_handle);
}

bool ProcessIsExiting() { return g_exiting.load(); }

}  // namespace hl
