// Apartment membership of the calling thread, shared by the activation functions.
#pragma once

namespace hl {

// True when the calling thread has called CoInitializeEx, or any thread of the process is in the
// multithreaded apartment (so this thread belongs to it implicitly, as on Windows).
bool ThreadMayUseCom();

}  // namespace hl
