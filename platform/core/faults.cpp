/*
 * Keeps a process-wide table of injected failures keyed by API name. InjectFault arms an error for
 * the next count calls, TakeFault consumes one of them and removes the entry at zero, and
 * ClearFaults disarms everything. An atomic flag lets TakeFault skip the lock while nothing is
 * armed. A separate atomic holds a tick-count offset.
 */
#include "hl/faults.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace hl {

namespace {
struct Fault {
    uint32_t error;
    int count;
};
std::atomic<bool> g_armed{false};
std::mutex g_lock;
std::map<std::string, Fault>& Faults() {
    // The map is allocated once and never destroyed, so calls made during static destruction still
    // find it.
    static auto* m = new std::map<std::string, Fault>;
    return *m;
}
}  // namespace

void InjectFault(const char* api, uint32_t error, int count) {
    std::lock_guard<std::mutex> g(g_lock);
    Faults()[api] = Fault{error, count};
    g_armed.store(true, std::memory_order_release);
}

void ClearFaults() {
    std::lock_guard<std::mutex> g(g_lock);
    Faults().clear();
    g_armed.store(false, std::memory_order_release);
}

bool TakeFault(const char* api, uint32_t* error) {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Faults().find(api);
    // An entry armed with a count of zero or less stays in the map but never fires.
    if (it == Faults().end() || it->second.count <= 0) return false;
    if (error) *error = it->second.error;
    if (--it->second.count == 0) Faults().erase(it);
    return true;
}

namespace {
std::atomic<uint32_t> g_tickOffset{0};
}  // namespace

void SetTickCountOffset(uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }

uint32_t TickCountOffset() { return g_tickOffset.load(std::memory_order_relaxed); }

}  // namespace hl
