// A named POSIX shared-memory segment that lives as a Windows named object does: it exists while
// any handle to it is open, in any process, and disappears with the last one.
//
// Layout: one header page (a magic value once initialised), then the payload, so that views of a
// section can be mapped at page-aligned offsets. Two open-file-description locks on the segment
// keep the protocol safe between processes, and the kernel drops both when a process dies:
//   - byte 0, the guard: held exclusively while a handle is opened or closed, so a racing second
//     creator waits until the first has initialised the payload;
//   - byte 1, presence: every open handle holds it shared. A segment nobody holds is stale (its
//     last user died without closing) and is treated as absent.
// A process that exits normally leaves its segments as if it had closed them, so names do not pile
// up in /dev/shm; handles a forked child inherited stay its parent's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/types.h"

namespace hl {

class SharedSegment {
public:
    enum class Disposition { CreateOrOpen, OpenExisting };

    // Opens the named segment of `kind` ('m', 's'), or with an empty name creates a private one.
    // A new segment gets `payloadSize` zero bytes, mode 0666 when `everyone` else 0600 (regardless
    // of the umask), and `initialise` runs on its payload before any other process can see it.
    // The payload stays mapped (Payload()) only when `mapPayload`; sections map views of their own.
    // Returns null with the last error set (2 missing, 5 denied, 6 another kind of object).
    static std::shared_ptr<SharedSegment> Open(char kind, const WCHAR* name, Disposition disposition,
                                               uint64_t payloadSize, bool mapPayload, bool everyone,
                                               bool* existed, const std::function<void(void* payload)>& initialise);
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    void* Payload() const;  // only with mapPayload
    uint64_t PayloadSize() const { return payloadSize_; }
    int Fd() const { return fd_; }
    // Offset of the payload in the segment (one page), for mappings of parts of it.
    static uint64_t PayloadOffset();

private:
    SharedSegment() = default;
    // Gives up this handle's presence and removes the name when no other handle holds it.
    void Leave();
    static void LeaveAllAtExit();

    std::string shmName_;  // empty for a private segment
    int fd_ = -1;
    void* base_ = nullptr;
    uint64_t mappedSize_ = 0;
    uint64_t payloadSize_ = 0;
    pid_t ownerPid_ = 0;   // the process that opened it
    bool left_ = false;    // guarded by the live-segment list's lock
};

}  // namespace hl
