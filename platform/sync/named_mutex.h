// Mutexes. Within a process the threads take turns through an ordinary lock and condition; between
// processes a named mutex is an exclusive flock(2) on its object file (object_files.h), which the
// kernel drops when the holder's process dies and which another user can hold but never corrupt.
// A flock needs only a descriptor open for reading, so the right to wait is the right to read.
//
// Abandonment: the owning process writes an owner record into the file while it holds the mutex and
// clears it on release; a taker that finds a record finds the mutex abandoned. A thread that ends
// holding a mutex leaves it abandoned the same way. A holder that may only read the file writes no
// record, so a mutex it abandons is taken as an ordinary one; a record someone else scribbled at
// most turns a taking into an abandoned one, which still counts as taken.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "sync/wait_support.h"

namespace hl {

// One mutex as this process sees it: every handle to it in the process shares one core.
class MutexCore : public std::enable_shared_from_this<MutexCore> {
public:
    // fd: the object file (-1 for an unnamed mutex); writable: the owner record may be written.
    MutexCore(int fd, bool writable);
    ~MutexCore();
    MutexCore(const MutexCore&) = delete;
    MutexCore& operator=(const MutexCore&) = delete;

    DWORD Wait(DWORD ms);
    // ERROR_NOT_OWNER when the calling thread does not hold it.
    bool Release();
    // Called when the thread `tid` ends: what it still holds becomes abandoned.
    void AbandonIfHeldBy(pid_t tid);

    int Fd() const { return fd_; }
    pid_t Process() const { return process_.load(); }

private:
    // Called with lock_ held: a forked child shares its parent's open file description, and a
    // flock belongs to the description, so without its own the child would take the mutex
    // whenever the parent (or a sibling) holds it. The child also owns nothing of the parent's.
    bool BecomeThisProcesssCore();
    // The records read right after the file lock is taken: a holder's record left behind (the
    // mutex was abandoned), and the mark of a waiter's claim to the next turn.
    struct Records {
        bool owner = false;
        bool claim = false;
    };
    // Takes the file lock by the deadline, stepping back for a waiter elsewhere that claims its
    // turn; `records` as found once it is taken.
    bool TakeFileLockInTurn(const Deadline& deadline, Records* records);
    // Takes the file lock by the deadline; a wait that outlasts the patience claims a turn
    // (`claimed` then true).
    bool TakeFileLock(const Deadline& deadline, bool* claimed);
    bool TakeFileLockBy(const Deadline& deadline);
    Records ReadRecords() const;
    bool Claim() const;
    bool OthersClaim() const;
    void Unclaim() const;
    void ClearClaimMark() const;
    void WriteRecord(pid_t tid) const;
    void ClearRecord() const;

    const int fd_;
    const bool writable_;
    std::atomic<pid_t> process_;  // a forked child does not share this process's turns
    std::mutex lock_;
    std::condition_variable turn_;
    pid_t owner_ = 0;      // the owning thread, or the thread taking the file lock
    unsigned depth_ = 0;   // 0 while the owner is still taking the file lock
    bool abandoned_ = false;
};

class Mutex : public KernelObject, public ReturnableAcquire {
public:
    explicit Mutex(std::shared_ptr<MutexCore> core) : core_(std::move(core)) {}

    DWORD Wait(DWORD ms) override { return core_->Wait(ms); }
    void ReturnAcquire() override { core_->Release(); }
    bool Release() { return core_->Release(); }

private:
    std::shared_ptr<MutexCore> core_;
};

}  // namespace hl
