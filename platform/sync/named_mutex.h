// Mutexes: a robust, process-shared, recursive pthread mutex in a shared segment. Robust, so a
// thread or process that dies holding it leaves it abandoned for the next waiter, as on Windows.
#pragma once

#include <pthread.h>

#include <memory>

#include "sync/shared_segment.h"
#include "sync/wait_support.h"

namespace hl {

class Mutex : public KernelObject, public ReturnableAcquire {
public:
    explicit Mutex(std::shared_ptr<SharedSegment> segment) : segment_(std::move(segment)) {}

    // Runs once on a new segment's payload, before any other process can see it.
    static void Initialise(void* payload, bool initialOwner);

    DWORD Wait(DWORD ms) override;
    void ReturnAcquire() override { Release(); }
    // ERROR_NOT_OWNER when the calling thread does not hold it.
    bool Release();

private:
    pthread_mutex_t* Native() const { return static_cast<pthread_mutex_t*>(segment_->Payload()); }

    std::shared_ptr<SharedSegment> segment_;
};

}  // namespace hl
