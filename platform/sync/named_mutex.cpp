#include "sync/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hl/faults.h"
#include "hl/security_apply.h"
#include "sync/object_files.h"
#include "win32/core.h"
#include "win32/sync.h"

namespace hl {

namespace {

constexpr char kRecordMagic[8] = {'H', 'L', 'O', 'W', 'N', 'E', 'R', '1'};
struct OwnerRecord {
    char magic[8];
    int32_t pid;
    int32_t tid;
};
constexpr unsigned kMaxDepth = 0x7FFFFFFF;  // as many acquisitions as a Windows mutex counts
constexpr auto kLongestPause = std::chrono::milliseconds(2);

// flock(2) hands the lock to whoever asks first after it is let go, and that is nearly always the
// process that just let go of it: a waiter in another process could wait out its whole time-out
// behind a process that keeps taking the mutex back, where a Windows mutex would hand it on. So a
// waiter that has waited this long claims a turn: it keeps a shared lock on the claim byte (which
// goes when it does) and marks the claim beside the owner record, and a taker who finds a live
// claim lets go again for a moment, long enough for the claimant to take it. The mark is read with
// the owner record, so a mutex nobody waits long for costs no system call more.
constexpr DWORD kPatienceMs = 2;
constexpr char kClaimMagic[8] = {'H', 'L', 'C', 'L', 'A', 'I', 'M', '1'};
constexpr off_t kClaimOffset = sizeof(OwnerRecord);
struct MutexRecords {
    OwnerRecord owner;
    char claim[8];
};
// A taker steps back for a claimant at most this long in all before it keeps the mutex: a claimant
// held stopped must not stop everyone else.
constexpr auto kLongestStepBack = std::chrono::milliseconds(50);

// A bounded wait blocks in flock(2), so the kernel wakes the waiter the moment the holder lets go,
// and a per-thread timer interrupts it with this signal, whose handler does nothing and does not
// restart the call. Should the program use the signal itself, waits poll instead.
int WakeSignal() { return SIGRTMAX - 1; }

void IgnoreWake(int) {}

bool WakeSignalReady() {
    static const bool ready = [] {
        struct sigaction current {};
        if (sigaction(WakeSignal(), nullptr, &current) != 0) return false;
        if (current.sa_handler != SIG_DFL && current.sa_handler != &IgnoreWake) return false;
        struct sigaction wake {};
        wake.sa_handler = &IgnoreWake;
        sigemptyset(&wake.sa_mask);
        wake.sa_flags = 0;  // no SA_RESTART: the interrupted flock returns EINTR
        return sigaction(WakeSignal(), &wake, nullptr) == 0;
    }();
    return ready;
}

// A timer that sends the wake signal to the calling thread until it is disarmed: first at the
// deadline, then every few milliseconds, so a signal that lands just before the thread blocks
// cannot leave it blocked.
class WakeTimer {
public:
    explicit WakeTimer(DWORD ms) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = WakeSignal();
        event._sigev_un._tid = static_cast<pid_t>(GetCurrentThreadId());
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
        itimerspec when{};
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L + 1;
        when.it_interval.tv_nsec = 2 * 1000000L;
        if (timer_settime(timer_, 0, &when, nullptr) != 0) {
            timer_delete(timer_);
            return;
        }
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, WakeSignal());
        pthread_sigmask(SIG_UNBLOCK, &wake, &before_);
        armed_ = true;
    }
    ~WakeTimer() {
        if (!armed_) return;
        timer_delete(timer_);
        // A signal still pending from the last firing is taken here, while the handler ignores it.
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, WakeSignal());
        timespec none{};
        while (sigtimedwait(&wake, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    bool Armed() const { return armed_; }

private:
    timer_t timer_{};
    sigset_t before_{};
    bool armed_ = false;
};

// The mutexes a thread holds, so that its end abandons them.
class HeldByThread {
public:
    ~HeldByThread() {
        const pid_t tid = static_cast<pid_t>(GetCurrentThreadId());
        for (auto& weak : held_)
            if (auto core = weak.lock()) core->AbandonIfHeldBy(tid);
    }
    void Add(const std::shared_ptr<MutexCore>& core) { held_.push_back(core); }
    void Remove(const MutexCore* core) {
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const std::weak_ptr<MutexCore>& w) {
                                       auto c = w.lock();
                                       return !c || c.get() == core;
                                   }),
                    held_.end());
    }

private:
    std::vector<std::weak_ptr<MutexCore>> held_;
};

thread_local HeldByThread t_held;

// The named mutexes open in this process, by file, so every handle to one shares its core.
struct OpenCores {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<MutexCore>> byFile;
};

OpenCores& Cores() {
    static auto* cores = new OpenCores;  // never destroyed: handles may outlive statics
    return *cores;
}

}  // namespace

MutexCore::MutexCore(int fd, bool writable)
    : fd_(fd), writable_(writable), process_(static_cast<pid_t>(GetCurrentProcessId())) {}

bool MutexCore::BecomeThisProcesssCore() {
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    if (process_.load() == self) return true;
    if (fd_ >= 0) {
        // Opening the descriptor's own /proc entry makes a new description of the same file.
        const std::string own = "/proc/self/fd/" + std::to_string(fd_);
        const int fresh = open(own.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        if (fresh < 0) return false;
        const bool replaced = dup3(fresh, fd_, O_CLOEXEC) == fd_;
        close(fresh);
        if (!replaced) return false;
    }
    process_.store(self);
    owner_ = 0;
    depth_ = 0;
    abandoned_ = false;
    return true;
}

MutexCore::~MutexCore() {
    // Closing the file drops the lock and presence; a record left behind tells the next taker that
    // the mutex was abandoned.
    if (fd_ >= 0) close(fd_);
}

bool MutexCore::TakeFileLock(const Deadline& deadline, bool* claimed) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // First only the patience: a waiter still waiting then claims its turn.
    if (writable_ && !*claimed && (deadline.Infinite() || deadline.RemainingMs() > kPatienceMs)) {
        const Deadline patience(kPatienceMs);
        if (TakeFileLockBy(patience)) return true;
        if (errno != EWOULDBLOCK) return false;
        *claimed = Claim();
    }
    return TakeFileLockBy(deadline);
}

bool MutexCore::TakeFileLockBy(const Deadline& deadline) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (deadline.Infinite()) {
        // Only where the caller asked to wait without limit.
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    if (WakeSignalReady()) {
        WakeTimer timer(deadline.RemainingMs());
        if (timer.Armed()) {
            for (;;) {
                if (flock(fd_, LOCK_EX) == 0) return true;
                if (errno != EINTR) return false;
                if (deadline.Expired()) {
                    errno = EWOULDBLOCK;
                    return false;
                }
            }
        }
    }
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        if (deadline.Expired()) {
            errno = EWOULDBLOCK;
            return false;
        }
        auto left = std::chrono::milliseconds(deadline.PollTimeout(static_cast<int>(kLongestPause.count())));
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(pause, left));
        if (pause < kLongestPause) pause *= 2;
    }
}

namespace {

struct flock ClaimByte(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kClaimOffset;
    range.l_len = 1;
    return range;
}

bool LockClaimByte(int fd, short type) {
    struct flock range = ClaimByte(type);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace

bool MutexCore::Claim() const {
    if (!LockClaimByte(fd_, F_RDLCK)) return false;
    (void)!pwrite(fd_, kClaimMagic, sizeof kClaimMagic, kClaimOffset);
    return true;
}

// Whether a waiter in another open of the file holds a claim: a claim whose waiter has gone (ended,
// or given up) holds no lock any more.
bool MutexCore::OthersClaim() const {
    struct flock range = ClaimByte(F_WRLCK);
    return fcntl(fd_, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// Ends this waiter's claim; the mark goes too unless another waiter still claims.
void MutexCore::Unclaim() const {
    LockClaimByte(fd_, F_UNLCK);
    if (!OthersClaim()) ClearClaimMark();
}

void MutexCore::ClearClaimMark() const {
    const char none[sizeof kClaimMagic] = {};
    (void)!pwrite(fd_, none, sizeof none, kClaimOffset);
}

MutexCore::Records MutexCore::ReadRecords() const {
    MutexRecords records{};
    const ssize_t got = pread(fd_, &records, sizeof records, 0);
    Records found;
    found.owner = got >= static_cast<ssize_t>(sizeof records.owner) &&
                  memcmp(records.owner.magic, kRecordMagic, sizeof kRecordMagic) == 0;
    found.claim = got == static_cast<ssize_t>(sizeof records) &&
                  memcmp(records.claim, kClaimMagic, sizeof kClaimMagic) == 0;
    return found;
}

void MutexCore::WriteRecord(pid_t tid) const {
    OwnerRecord record{};
    memcpy(record.magic, kRecordMagic, sizeof kRecordMagic);
    record.pid = static_cast<int32_t>(GetCurrentProcessId());
    record.tid = tid;
    (void)!pwrite(fd_, &record, sizeof record, 0);
}

void MutexCore::ClearRecord() const {
    OwnerRecord record{};
    (void)!pwrite(fd_, &record, sizeof record, 0);
}

bool MutexCore::TakeFileLockInTurn(const Deadline& deadline, Records* records) {
    bool claimed = false;
    auto pause = std::chrono::microseconds(20);
    const auto stepBackEnd = std::chrono::steady_clock::now() + kLongestStepBack;
    for (;;) {
        if (!TakeFileLock(deadline, &claimed)) {
            const int error = errno;
            // Given up: the claim goes, or takers would step back for nobody. Its mark stays, for
            // the next taker to find with no claimant behind it and clear.
            if (claimed) LockClaimByte(fd_, F_UNLCK);
            errno = error;
            return false;
        }
        *records = ReadRecords();
        if (claimed) {
            Unclaim();
            return true;
        }
        if (!records->claim) return true;
        if (!OthersClaim()) {
            if (writable_) ClearClaimMark();
            return true;
        }
        if (std::chrono::steady_clock::now() >= stepBackEnd) return true;
        // A waiter elsewhere has waited long: let go, and give it the moment it needs to take it. A
        // wait whose time is up ends here, as it would had the mutex been handed on.
        flock(fd_, LOCK_UN);
        if (deadline.Expired()) {
            errno = EWOULDBLOCK;
            return false;
        }
        const auto left = std::chrono::milliseconds(deadline.PollTimeout(static_cast<int>(kLongestPause.count())));
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(pause, left));
        if (pause < kLongestPause) pause *= 2;
    }
}

DWORD MutexCore::Wait(DWORD ms) {
    const pid_t tid = static_cast<pid_t>(GetCurrentThreadId());
    Deadline deadline(ms);
    std::unique_lock<std::mutex> held(lock_);
    if (!BecomeThisProcesssCore()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (owner_ == tid && depth_ > 0) {
        if (depth_ == kMaxDepth) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return WAIT_FAILED;
        }
        ++depth_;
        return WAIT_OBJECT_0;
    }
    while (owner_ != 0) {
        if (deadline.Expired()) return WAIT_TIMEOUT;
        if (deadline.Infinite())
            turn_.wait(held);
        else
            turn_.wait_for(held, std::chrono::milliseconds(deadline.PollTimeout()));
    }
    // This thread's turn in the process; the other processes are asked without the lock held, so
    // threads here that only want to know about this mutex are not kept waiting.
    owner_ = tid;
    depth_ = 0;
    held.unlock();
    Records records;
    const bool taken = fd_ < 0 || TakeFileLockInTurn(deadline, &records);
    const int takeError = errno;
    held.lock();
    if (!taken) {
        owner_ = 0;
        turn_.notify_one();
        if (takeError == EWOULDBLOCK) return WAIT_TIMEOUT;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    depth_ = 1;
    bool abandoned = std::exchange(abandoned_, false);
    if (fd_ >= 0) {
        abandoned = records.owner || abandoned;
        if (writable_) WriteRecord(tid);
    }
    held.unlock();
    t_held.Add(shared_from_this());
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool MutexCore::Release() {
    const pid_t tid = static_cast<pid_t>(GetCurrentThreadId());
    {
        std::lock_guard<std::mutex> held(lock_);
        if (!BecomeThisProcesssCore() || owner_ != tid || depth_ == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--depth_ > 0) return true;
        if (fd_ >= 0) {
            if (writable_) ClearRecord();
            flock(fd_, LOCK_UN);
        }
        owner_ = 0;
    }
    turn_.notify_one();
    t_held.Remove(this);
    return true;
}

void MutexCore::AbandonIfHeldBy(pid_t tid) {
    {
        std::lock_guard<std::mutex> held(lock_);
        if (owner_ != tid || depth_ == 0) return;
        depth_ = 0;
        owner_ = 0;
        // A named mutex's record stays in its file and tells every taker, here or elsewhere.
        if (fd_ < 0 || !writable_) abandoned_ = true;
        if (fd_ >= 0) flock(fd_, LOCK_UN);
    }
    turn_.notify_one();
}

namespace {

struct NewMutex {
    bool initialOwner;
    bool owned = false;
};

// Runs on a new mutex's file before anyone else can see it: no owner yet, or the creator.
void InitialiseMutexFile(int fd, void* context) {
    auto* request = static_cast<NewMutex*>(context);
    const OwnerRecord none{};
    (void)!pwrite(fd, &none, sizeof none, 0);
    // Taken before anyone else can open it; the creator's first wait then finds it free to claim.
    if (request->initialOwner && flock(fd, LOCK_EX | LOCK_NB) == 0) request->owned = true;
}

DWORD OpenNamed(LPCWSTR name, ObjectDisposition disposition, bool write, mode_t mode, bool initialOwner,
                std::shared_ptr<MutexCore>* core, bool* existed) {
    NewMutex request{initialOwner};
    ObjectFileRequest file{'m', name, disposition, write, mode, false, &InitialiseMutexFile, &request};
    auto& cores = Cores();
    std::lock_guard<std::mutex> g(cores.lock);
    ObjectFile opened;
    DWORD error = OpenObjectFile(file, &opened);
    if (error != ERROR_SUCCESS) return error;
    struct stat st;
    fstat(opened.fd, &st);
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    auto found = cores.byFile.find(key);
    if (found != cores.byFile.end()) {
        auto shared = found->second.lock();
        if (shared && shared->Process() == getpid()) {
            close(opened.fd);
            *core = std::move(shared);
            *existed = true;
            return ERROR_SUCCESS;
        }
    }
    *core = std::make_shared<MutexCore>(opened.fd, write);
    cores.byFile[key] = *core;
    *existed = opened.existed;
    if (request.owned) (*core)->Wait(0);  // the file lock is this description's already
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

}  // namespace hl

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    uint32_t fault;
    if (hl::TakeFault("CreateMutexW", &fault)) return hl::Fail(fault);
    if (!lpName || !*lpName) {
        auto core = std::make_shared<hl::MutexCore>(-1, false);
        if (bInitialOwner) core->Wait(0);
        HANDLE h = hl::InsertHandle(std::make_shared<hl::Mutex>(std::move(core)));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    // Everyone may take a mutex whose descriptor lets everyone in; with default security everyone
    // may wait on it, and only its creator may do more.
    const bool everyone = lpMutexAttributes && hl::DescriptorGrantsEveryone(lpMutexAttributes->lpSecurityDescriptor);
    std::shared_ptr<hl::MutexCore> core;
    bool existed = false;
    DWORD error = hl::OpenNamed(lpName, hl::ObjectDisposition::CreateOrOpen, true, everyone ? 0666 : 0644,
                                bInitialOwner, &core, &existed);
    if (error != ERROR_SUCCESS) return hl::Fail(error);
    HANDLE h = hl::InsertHandle(std::make_shared<hl::Mutex>(std::move(core)));
    // An existing mutex is opened, not taken: the initial-owner request applies only to a new one.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    uint32_t fault;
    if (hl::TakeFault("OpenMutexW", &fault)) return hl::Fail(fault);
    if (!lpName) return hl::Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<hl::MutexCore> core;
    bool existed = false;
    DWORD error = hl::OpenNamed(lpName, hl::ObjectDisposition::OpenExisting, true, 0, false, &core, &existed);
    // Waiting needs no more than reading the file; a holder that cannot write it leaves no record.
    if (error == ERROR_ACCESS_DENIED && (dwDesiredAccess & ~static_cast<DWORD>(SYNCHRONIZE)) == 0)
        error = hl::OpenNamed(lpName, hl::ObjectDisposition::OpenExisting, false, 0, false, &core, &existed);
    if (error != ERROR_SUCCESS) return hl::Fail(error);
    return hl::InsertHandle(std::make_shared<hl::Mutex>(std::move(core)));
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto mutex = hl::LookupHandleAs<hl::Mutex>(hMutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return mutex->Release();
}
