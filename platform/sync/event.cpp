/*
 * Win32 events backed by an eventfd, whose counter is the signal: Set adds one, Reset drains it,
 * and ConsumeSignal and ReturnAcquire let a waiter take an auto-reset signal and give it back.
 * Named events live in one process-wide map from a key (root tag, backslash, normalised name) to
 * weak pointers, guarded by its mutex. This lets CreateEventW and OpenEventW under one name share
 * a single Event while any handle keeps it alive. The API functions find Events through the handle
 * table and report failures through the last error.
 */
#include "sync/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "hl/errno_map.h"
#include "hl/root.h"
#include "sync/object_name.h"
#include "win32/sync.h"

namespace hl {

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) {
    // EFD_NONBLOCK makes a read of a zero counter fail with EAGAIN instead of blocking; Reset and
    // ConsumeSignal rely on this.
    int fd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    return std::make_shared<Event>(fd, manualReset);
}

Event::~Event() { close(fd_); }

bool Event::Set() {
    uint64_t one = 1;
    // EAGAIN means the counter is at its ceiling: the event is signalled already.
    return write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

// One read returns the whole counter and zeroes it; EAGAIN means it was zero already, which still
// counts as reset.
bool Event::Reset() {
    uint64_t drained;
    return read(fd_, &drained, sizeof drained) == sizeof drained || errno == EAGAIN;
}

// A manual-reset event stays signalled for every waiter. For auto-reset, only the reader that
// drains the counter gets the signal; false tells the caller it lost.
bool Event::ConsumeSignal() {
    if (manualReset_) return true;
    uint64_t drained;
    return read(fd_, &drained, sizeof drained) == sizeof drained;  // EAGAIN: another waiter took it
}

// Puts back an auto-reset signal that was taken but not used; a manual-reset signal is never
// taken.
void Event::ReturnAcquire() {
    if (!manualReset_) Set();
}

namespace {

// Named events are seen within the process only; the key carries the root, as shared-memory names do.
struct NamedEvents {
    std::mutex lock;
    std::map<std::u16string, std::weak_ptr<Event>> byName;
};

NamedEvents& Names() {
    static auto* names = new NamedEvents;  // never destroyed: handles may outlive statics
    return *names;
}

// Each char of the tag becomes one char16_t code unit; when the name fails to normalise, the
// normaliser's error becomes the last error.
bool NameKey(LPCWSTR name, std::u16string* key) {
    std::u16string normalized;
    DWORD error = 0;
    if (!NormalizeObjectName(name, &normalized, &error)) {
        SetLastError(error);
        return false;
    }
    std::string tag = RootTag();
    *key = std::u16string(tag.begin(), tag.end()) + u'\\' + normalized;
    return true;
}

std::shared_ptr<Event> EventFor(HANDLE h) {
    auto event = LookupHandleAs<Event>(h);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

}  // namespace hl

using hl::Event;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // Unnamed events never enter the map.
    if (!lpName || !*lpName) {
        auto event = Event::Create(bManualReset, bInitialState);
        if (!event) return nullptr;
        SetLastError(ERROR_SUCCESS);
        return hl::InsertHandle(std::move(event));
    }
    std::u16string key;
    if (!hl::NameKey(lpName, &key)) return nullptr;
    auto& names = hl::Names();
    std::lock_guard<std::mutex> g(names.lock);
    auto found = names.byName.find(key);
    // lock() gives null for an expired entry, so a name whose events are all closed is made
    // afresh. An existing event keeps its own reset mode and state; the arguments are ignored.
    if (auto existing = found == names.byName.end() ? nullptr : found->second.lock()) {
        HANDLE h = hl::InsertHandle(std::move(existing));
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    auto event = Event::Create(bManualReset, bInitialState);
    if (!event) return nullptr;
    // Also replaces an expired entry under the same key.
    names.byName[key] = event;
    // Entries of closed events are dropped here, so the table stays as small as the live set.
    std::erase_if(names.byName, [](const auto& entry) { return entry.second.expired(); });
    SetLastError(ERROR_SUCCESS);
    return hl::InsertHandle(std::move(event));
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string key;
    if (!hl::NameKey(lpName, &key)) return nullptr;
    auto& names = hl::Names();
    std::lock_guard<std::mutex> g(names.lock);
    auto it = names.byName.find(key);
    // An expired entry counts as not found.
    std::shared_ptr<Event> event = it == names.byName.end() ? nullptr : it->second.lock();
    if (!event) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return hl::InsertHandle(std::move(event));
}

BOOL SetEvent(HANDLE hEvent) {
    // EventFor has already set ERROR_INVALID_HANDLE when the handle is not an Event.
    auto event = hl::EventFor(hEvent);
    return event && event->Set();
}

BOOL ResetEvent(HANDLE hEvent) {
    auto event = hl::EventFor(hEvent);
    return event && event->Reset();
}
