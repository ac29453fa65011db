// Pieces the waits share: deadlines in Win32 milliseconds, and objects whose acquisition a
// wait-all can give back when it cannot take every object at once.
#pragma once

#include <chrono>

#include "core/kernel_object.h"

namespace hl {

class Deadline {
public:
    explicit Deadline(DWORD ms) : infinite_(ms == INFINITE), end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool Infinite() const { return infinite_; }
    bool Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }
    // Milliseconds left, for poll(2): -1 when infinite, capped at `cap` (-1: no cap).
    int PollTimeout(int cap = -1) const;
    DWORD RemainingMs() const;

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

class ReturnableAcquire {
public:
    // Undoes one acquisition that a wait made (re-signals an auto-reset event, releases a mutex).
    virtual void ReturnAcquire() = 0;

protected:
    ~ReturnableAcquire() = default;
};

// Waits for an object through its PollFd, consuming its signal: the Wait of every object that has a
// PollFd (WaitForSingleObject calls Wait). WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD PollWait(KernelObject& object, DWORD ms);

}  // namespace hl
