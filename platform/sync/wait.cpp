/*
 * Implements WaitForSingleObject and WaitForMultipleObjects over kernel objects found by handle.
 * Objects with a pollable descriptor are waited on with poll(2) and then claimed with
 * ConsumeSignal, which can fail if another waiter claimed the signal first. Objects without a
 * descriptor are tried with a zero-length Wait between polls of at most kTurnSliceMs. Deadline
 * turns a millisecond time-out into poll time-outs; each loop looks once before sleeping and
 * checks expiry only after a full pass. A wait-all takes objects one at a time and gives back what
 * it took if a later object cannot be taken.
 */
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "sync/wait_support.h"
#include "win32/sync.h"

namespace hl {

namespace {

// Objects without a descriptor to poll (mutexes) are tried in turn between polls of this length.
constexpr int kTurnSliceMs = 5;

using Objects = std::vector<std::shared_ptr<KernelObject>>;

// Hang-up and error count as signalled, so the waiter wakes and ConsumeSignal decides, rather than
// sleeping on a dead descriptor.
bool IsSignalled(const pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// Polls the descriptors of `objects` (entries without one get fd -1 and are skipped by poll(2)).
// Returns false on a poll failure other than an interruption.
bool PollOnce(const Objects& objects, std::vector<pollfd>* fds, int timeoutMs) {
    fds->resize(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) (*fds)[i] = pollfd{objects[i]->PollFd(), POLLIN, 0};
    int rc = poll(fds->data(), fds->size(), timeoutMs);
    if (rc < 0 && errno != EINTR) return false;
    // On a time-out or an interruption, revents is zeroed so that no entry reads as signalled.
    if (rc <= 0)
        for (auto& p : *fds) p.revents = 0;
    return true;
}

// Undoes the acquisitions of a failed wait-all, newest first; objects that are not
// ReturnableAcquire are skipped.
void GiveBack(const std::vector<KernelObject*>& taken) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        if (auto* returnable = dynamic_cast<ReturnableAcquire*>(*it)) returnable->ReturnAcquire();
}

// Sets the thread's last error and returns WAIT_FAILED, so error paths fit on one line.
DWORD Failed(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}

DWORD WaitAny(const Objects& objects, const Deadline& deadline) {
    // When every object has a descriptor, poll may sleep until the deadline; otherwise each sleep
    // is capped at kTurnSliceMs so the objects without one are retried.
    const bool allPollable = std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->PollFd() >= 0; });
    std::vector<pollfd> fds;
    bool first = true;
    for (;;) {
        // Look before sleeping, so a zero time-out still sees what is signalled now.
        const int timeout = first ? 0 : deadline.PollTimeout(allPollable ? -1 : kTurnSliceMs);
        first = false;
        if (!PollOnce(objects, &fds, timeout)) return Failed(ERROR_INVALID_HANDLE);
        // Objects are checked in index order, so the lowest ready index wins: if objects 1 and 3
        // are both ready, WAIT_OBJECT_0 + 1 is returned.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (fds[i].fd >= 0) {
                // A signalled descriptor whose signal another waiter consumed first is passed
                // over.
                if (IsSignalled(fds[i]) && objects[i]->ConsumeSignal()) return WAIT_OBJECT_0 + i;
                continue;
            }
            DWORD r = objects[i]->Wait(0);
            // WAIT_ABANDONED equals WAIT_ABANDONED_0, so adding i gives WAIT_ABANDONED_0 + i.
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return r + i;
            if (r == WAIT_FAILED) return r;
        }
        // Checked only after a full pass, so even an expired deadline gets one last look at every
        // object.
        if (deadline.Expired()) return WAIT_TIMEOUT;
    }
}

DWORD WaitAll(const Objects& objects, const Deadline& deadline) {
    std::vector<pollfd> fds;
    bool first = true;
    for (;;) {
        if (!first) {
            // Sleep until some descriptor that is not yet signalled changes, or a slice passes.
            Objects pending;
            for (size_t i = 0; i < objects.size(); ++i)
                if (fds[i].fd >= 0 && !IsSignalled(fds[i])) pending.push_back(objects[i]);
            std::vector<pollfd> pendingFds;
            const bool someUnpollable = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->PollFd() < 0; });
            // If no descriptor is pending or any object has no descriptor, the sleep is capped at
            // kTurnSliceMs. Otherwise poll may wait until a pending descriptor changes or the
            // deadline ends.
            const int timeout = deadline.PollTimeout(pending.empty() || someUnpollable ? kTurnSliceMs : -1);
            if (pending.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout < 0 ? kTurnSliceMs : timeout));
            else if (!PollOnce(pending, &pendingFds, timeout))
                return Failed(ERROR_INVALID_HANDLE);
        }
        first = false;
        // A new zero-time poll of all objects; the fds from this pass build the next pass's
        // pending list.
        if (!PollOnce(objects, &fds, 0)) return Failed(ERROR_INVALID_HANDLE);
        const bool ready = std::all_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd < 0 || IsSignalled(p); });
        if (ready) {
            // Take all or nothing: what was taken is given back when one object slips away.
            std::vector<KernelObject*> taken;
            DWORD result = WAIT_OBJECT_0;
            bool all = true;
            for (size_t i = 0; i < objects.size() && all; ++i) {
                if (fds[i].fd >= 0) {
                    all = objects[i]->ConsumeSignal();
                } else {
                    DWORD r = objects[i]->Wait(0);
                    if (r == WAIT_FAILED) {
                        GiveBack(taken);
                        return r;
                    }
                    all = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
                    // Only the first abandoned object is reported: if indexes 1 and 3 are
                    // abandoned, the result is WAIT_ABANDONED_0 + 1.
                    if (r == WAIT_ABANDONED && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
                }
                if (all) taken.push_back(objects[i].get());
            }
            if (all) return result;
            GiveBack(taken);
        }
        if (deadline.Expired()) return WAIT_TIMEOUT;
    }
}

}  // namespace

int Deadline::PollTimeout(int cap) const {
    if (infinite_) return cap;
    // Rounded up, so a fraction of a millisecond left gives 1 instead of a zero time-out that
    // would spin; then clamped into int range for poll.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    if (left > INT_MAX) left = INT_MAX;
    // A negative cap means no cap: with 1200 ms left, cap 5 gives 5 and cap -1 gives 1200. An
    // infinite deadline returns the cap itself, so a cap of -1 blocks.
    return cap >= 0 ? std::min<int>(static_cast<int>(left), cap) : static_cast<int>(left);
}

DWORD Deadline::RemainingMs() const {
    if (infinite_) return INFINITE;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    // Clamped to INFINITE - 1 so that a long finite deadline is never read as INFINITE; an expired
    // deadline gives 0.
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// Single-object wait for an object with a descriptor. It loops because a wake-up may find that
// another waiter already consumed the signal.
DWORD PollWait(KernelObject& object, DWORD ms) {
    Deadline deadline(ms);
    pollfd p{object.PollFd(), POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, deadline.PollTimeout());
        if (rc < 0 && errno != EINTR) return Failed(ERROR_INVALID_HANDLE);
        if (rc > 0 && object.ConsumeSignal()) return WAIT_OBJECT_0;
        if (deadline.Expired()) return WAIT_TIMEOUT;
    }
}

}  // namespace hl

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // An unknown handle fails with ERROR_INVALID_HANDLE; otherwise the object's own Wait handles
    // the time-out.
    auto object = hl::LookupHandle(hHandle);
    if (!object) return hl::Failed(ERROR_INVALID_HANDLE);
    return object->Wait(dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    // A count of 0, a count above MAXIMUM_WAIT_OBJECTS and a null array are all refused before any
    // handle is looked up.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) return hl::Failed(ERROR_INVALID_PARAMETER);
    hl::Objects objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = hl::LookupHandle(lpHandles[i]);
        if (!object) return hl::Failed(ERROR_INVALID_HANDLE);
        // Windows refuses one object twice in a wait-all.
        if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
            return hl::Failed(ERROR_INVALID_PARAMETER);
        objects.push_back(std::move(object));
    }
    // One deadline covers the whole wait, however many passes it takes.
    hl::Deadline deadline(dwMilliseconds);
    return bWaitAll ? hl::WaitAll(objects, deadline) : hl::WaitAny(objects, deadline);
}
