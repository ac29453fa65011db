#include "sync/shared_segment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "hl/errno_map.h"
#include "sync/object_name.h"
#include "win32/core.h"

namespace hl {

namespace {

constexpr uint64_t kMagic = 0x746e656d67655348ull;  // "HSegment"
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

struct Header {
    std::atomic<uint64_t> magic;
    char kind;
};

uint64_t PageSize() {
    static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool SetByteLock(int fd, short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    // Only the guard is waited for; presence locks are shared and never conflict with each other.
    const int cmd = type == F_WRLCK ? F_OFD_SETLKW : F_OFD_SETLK;
    while (fcntl(fd, cmd, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

// True when another open description (another handle, here or in another process) holds presence.
bool OthersPresent(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kPresenceByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unsure: keep the object rather than lose it
    return fl.l_type != F_UNLCK;
}

bool ReadHeader(int fd, uint64_t* magic, char* kind) {
    unsigned char raw[sizeof(Header)];
    if (pread(fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return false;
    memcpy(magic, raw + offsetof(Header, magic), sizeof *magic);
    *kind = static_cast<char>(raw[offsetof(Header, kind)]);
    return true;
}

// The named segments open in this process, for the exit handler.
struct LiveSegments {
    std::mutex lock;
    std::set<SharedSegment*> all;
};

LiveSegments& Live() {
    static auto* live = new LiveSegments;  // never destroyed: segments may outlive statics
    return *live;
}

}  // namespace

uint64_t SharedSegment::PayloadOffset() { return PageSize(); }

void* SharedSegment::Payload() const { return static_cast<char*>(base_) + PageSize(); }

std::shared_ptr<SharedSegment> SharedSegment::Open(char kind, const WCHAR* name, Disposition disposition,
                                                   uint64_t payloadSize, bool mapPayload, bool everyone,
                                                   bool* existed,
                                                   const std::function<void(void* payload)>& initialise) {
    std::shared_ptr<SharedSegment> seg(new SharedSegment);
    *existed = false;
    DWORD error = 0;
    const bool named = name && *name;
    if (!named && disposition == Disposition::OpenExisting) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (named) {
        std::u16string normalized;
        if (!NormalizeObjectName(name, &normalized, &error) ||
            !SharedMemoryName(kind, normalized, &seg->shmName_, &error)) {
            SetLastError(error);
            return nullptr;
        }
    }
    if (payloadSize > UINT64_MAX - PageSize() || payloadSize > static_cast<uint64_t>(SIZE_MAX / 2)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    if (!named) {
        seg->fd_ = memfd_create("hearthline-object", MFD_CLOEXEC);
        if (seg->fd_ < 0 || ftruncate(seg->fd_, static_cast<off_t>(PageSize() + payloadSize)) != 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }

    bool isNew = !named;
    while (named) {
        const int flags = O_RDWR | (disposition == Disposition::CreateOrOpen ? O_CREAT : 0);
        int fd = shm_open(seg->shmName_.c_str(), flags, 0600);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        seg->fd_ = fd;  // closing it releases both locks, so every early return below is clean
        struct stat st;
        if (!SetByteLock(fd, F_WRLCK, kGuardByte) || fstat(fd, &st) != 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        if (st.st_nlink == 0) {  // its last handle closed while we were opening: look again
            close(fd);
            seg->fd_ = -1;
            continue;
        }
        uint64_t magic = 0;
        char foundKind = 0;
        const bool initialised = static_cast<uint64_t>(st.st_size) >= PageSize() &&
                                 ReadHeader(fd, &magic, &foundKind) && magic == kMagic;
        if (initialised && OthersPresent(fd)) {
            if (foundKind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            const uint64_t found = static_cast<uint64_t>(st.st_size) - PageSize();
            if (mapPayload && found < payloadSize) {  // a fixed layout that does not fit
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            payloadSize = found;
            *existed = true;
            break;
        }
        if (disposition == Disposition::OpenExisting) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // New, or left behind by processes that died: start from zeroed memory.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(PageSize() + payloadSize)) != 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        // Explicit, so the umask cannot narrow what the descriptor asked for. A stale segment of
        // another user keeps its mode: only its owner may change it.
        if (st.st_uid == geteuid()) fchmod(fd, everyone ? 0666 : 0600);
        isNew = true;
        break;
    }

    seg->payloadSize_ = payloadSize;
    seg->mappedSize_ = PageSize() + (mapPayload ? payloadSize : 0);
    void* base = mmap(nullptr, seg->mappedSize_, PROT_READ | PROT_WRITE, MAP_SHARED, seg->fd_, 0);
    if (base == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    seg->base_ = base;
    auto* header = static_cast<Header*>(base);
    if (isNew) {
        if (initialise) initialise(mapPayload ? seg->Payload() : nullptr);
        header->kind = kind;
        header->magic.store(kMagic, std::memory_order_release);
    }
    if (named) {
        SetByteLock(seg->fd_, F_RDLCK, kPresenceByte);
        SetByteLock(seg->fd_, F_UNLCK, kGuardByte);
        // Listed only after the guard is released: the exit handler takes the list's lock first
        // and the guard second.
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(LeaveAllAtExit); });
        seg->ownerPid_ = getpid();
        std::lock_guard<std::mutex> g(Live().lock);
        Live().all.insert(seg.get());
    }
    *existed = !isNew;
    return seg;
}

void SharedSegment::Leave() {
    SetByteLock(fd_, F_WRLCK, kGuardByte);
    SetByteLock(fd_, F_UNLCK, kPresenceByte);
    if (!OthersPresent(fd_)) shm_unlink(shmName_.c_str());
    SetByteLock(fd_, F_UNLCK, kGuardByte);
}

void SharedSegment::LeaveAllAtExit() {
    std::lock_guard<std::mutex> g(Live().lock);
    for (SharedSegment* seg : Live().all) {
        if (seg->left_ || seg->ownerPid_ != getpid()) continue;
        seg->left_ = true;
        seg->Leave();  // the mapping stays: threads still running may go on using it
    }
}

SharedSegment::~SharedSegment() {
    bool leave = false;
    if (ownerPid_ != 0) {
        std::lock_guard<std::mutex> g(Live().lock);
        Live().all.erase(this);
        leave = !left_ && ownerPid_ == getpid();
        left_ = true;
    }
    if (leave) Leave();
    if (base_) munmap(base_, mappedSize_);
    if (fd_ >= 0) close(fd_);
}

}  // namespace hl
