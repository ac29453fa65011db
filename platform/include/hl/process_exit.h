// Whether the process has begun to exit: a module's clean-ups at exit run alongside threads that
// are still working, and what those threads do then must not be mistaken for a use after unload.
#pragma once

namespace hl {

// Arranges that ProcessIsExiting() turns true at exit before any exit handler registered until
// now runs. Call it after the module's own static state was built, so exit reaches it first; each
// call adds one mark, so every module that calls it is covered.
void WatchProcessExit();

// True once exit has begun (never at a module's unload while the process goes on).
bool ProcessIsExiting();

}  // namespace hl
