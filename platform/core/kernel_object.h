// Kernel objects behind HANDLEs. A HANDLE is an index into one process-wide table; the object
// lives while any handle (or any holder of its shared_ptr) does, so closing the last handle runs
// its destructor, which is where kill-on-close and similar Windows semantics hang.
#pragma once

#include <memory>

#include "win32/types.h"

namespace hl {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Waits up to ms (INFINITE allowed). Returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or
    // WAIT_FAILED with the last error set. The default refuses: not a waitable object.
    virtual DWORD Wait(DWORD ms);
    // A file descriptor that polls readable while the object is signalled (events, processes),
    // or -1. WaitForMultipleObjects polls these; objects without one are waited on in turn.
    virtual int PollFd() const { return -1; }
    // Called after a wait was satisfied through PollFd, to consume an auto-reset signal.
    // Returns false when another waiter took the signal first.
    virtual bool ConsumeSignal() { return true; }
    // DuplicateHandle into another process: called on the target process's object with the object
    // being duplicated. A process object keeps it alive for as long as that process could hold its
    // copy and returns the handle value it stands under there; every other object refuses (null).
    virtual HANDLE AcceptDuplicate(std::shared_ptr<KernelObject> object) { return nullptr; }
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the table entry; false when h is not a live handle.
bool RemoveHandle(HANDLE h);

}  // namespace hl

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
