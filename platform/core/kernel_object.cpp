#include "kernel_object.h"

#include <mutex>
#include <unordered_map>

#include "win32/core.h"

namespace hl {

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // Windows handle values are multiples of 4 and are not reused at once; neither are ours,
    // so a stale handle fails with ERROR_INVALID_HANDLE rather than naming a new object.
    uintptr_t next = 0x100;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles may outlive statics
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
    return it == t.entries.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE h) {
    std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock: destructors may take handles
    HandleTable& t = Table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.entries.end()) return false;
        doomed = std::move(it->second);
        t.entries.erase(it);
    }
    return true;
}

}  // namespace hl
