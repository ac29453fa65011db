// Events on eventfd: signalled while the counter is non-zero, so poll(2) sees them together with
// processes and pipes. A manual-reset event stays signalled for every waiter; an auto-reset event
// is taken by the one waiter whose read drains the counter.
#pragma once

#include <memory>

#include "sync/wait_support.h"

namespace hl {

class Event : public KernelObject, public ReturnableAcquire {
public:
    // Null with the last error set when no eventfd can be made.
    static std::shared_ptr<Event> Create(bool manualReset, bool initialState);
    Event(int fd, bool manualReset) : fd_(fd), manualReset_(manualReset) {}
    ~Event() override;

    DWORD Wait(DWORD ms) override { return PollWait(*this, ms); }
    int PollFd() const override { return fd_; }
    bool ConsumeSignal() override;
    void ReturnAcquire() override;

    bool Set();
    bool Reset();

private:
    int fd_;
    bool manualReset_;
};

}  // namespace hl
