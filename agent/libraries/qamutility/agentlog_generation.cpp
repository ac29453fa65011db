/*
 * Watches one machine-wide LONG for changes. Open maps it read-only and records its value. Changed
 * compares the current value with the last one seen and stores it. Close unmaps and releases.
 * Before Open, or after a failed one, Changed returns false.
 */
#include "agentlog_generation.h"

#include "agentlog_security.h"
#include "win32/sync.h"

namespace qam {

void ConfigurationGeneration::Open() {
    Close();
    // Creates the section only when none exists; any other open failure leaves this object closed.
    section_ = OpenFileMappingW(FILE_MAP_READ, FALSE, kConfigurationGenerationName);
    if (!section_ && GetLastError() == ERROR_FILE_NOT_FOUND) {
        OpenToEveryone security;
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0, sizeof(LONG),
                                      kConfigurationGenerationName);
    }
    if (!section_) return;
    auto* view = static_cast<const volatile LONG*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, sizeof(LONG)));
    if (!view) {
        CloseHandle(section_);
        section_ = nullptr;
        return;
    }
    // Recorded before the view is published, so the first Changed compares with the value seen at
    // Open.
    lastSeen_.store(__atomic_load_n(view, __ATOMIC_ACQUIRE));
    view_.store(view);
}

void ConfigurationGeneration::Close() {
    const volatile LONG* view = view_.exchange(nullptr);
    if (view) UnmapViewOfFile(const_cast<const LONG*>(view));
    if (section_) CloseHandle(section_);
    section_ = nullptr;
}

bool ConfigurationGeneration::Changed() {
    const volatile LONG* view = view_.load();
    if (!view) return false;
    LONG now = __atomic_load_n(view, __ATOMIC_ACQUIRE);
    // The exchange lets only one of several racing callers see a given change.
    return lastSeen_.exchange(now) != now;
}

}  // namespace qam
