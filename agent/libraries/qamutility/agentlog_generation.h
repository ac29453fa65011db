// The configuration generation: a 4-byte machine-wide section whose value the agent changes when
// the log settings change, so that every process re-reads them at its next record.
#pragma once

#include <atomic>

#include "win32/types.h"

namespace qam {

inline constexpr char16_t kConfigurationGenerationName[] = u"Global\\Qam_{9769A3C3-F9E1-4125-8257-033D6AF3E43B}";

class ConfigurationGeneration {
public:
    ConfigurationGeneration() = default;
    ConfigurationGeneration(const ConfigurationGeneration&) = delete;
    ConfigurationGeneration& operator=(const ConfigurationGeneration&) = delete;
    ~ConfigurationGeneration() { Close(); }

    // Opens the section (creating it, open to every agent process, when no one has yet) and
    // remembers its current value.
    void Open();
    void Close();

    // True once for each change of the value since the last call (or since Open).
    bool Changed();

private:
    HANDLE section_ = nullptr;
    std::atomic<const volatile LONG*> view_{nullptr};
    std::atomic<LONG> lastSeen_{0};
};

}  // namespace qam
