// The security the agent log gives what it creates: its folder and file (fixed descriptors for the
// process's integrity level), and the machine-wide objects every agent process must be able to use.
#pragma once

#include "win32/security.h"

namespace qam {

// The folder and file descriptors, converted once; one that fails to convert is left out, so the
// object gets default security.
class LogSecurity {
public:
    LogSecurity() = default;
    LogSecurity(const LogSecurity&) = delete;
    LogSecurity& operator=(const LogSecurity&) = delete;
    ~LogSecurity() { Release(); }

    void Build(bool lowIntegrity);
    void Release();

    // Null when the descriptor is left out.
    LPSECURITY_ATTRIBUTES Folder() { return Attributes(folder_); }
    LPSECURITY_ATTRIBUTES File() { return Attributes(file_); }
    // The "Low" sub-folder that the agent service prepares for low-integrity writers.
    LPSECURITY_ATTRIBUTES LowFolder() { return Attributes(lowFolder_); }

private:
    struct Entry {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes{};
    };
    static void Convert(Entry& entry, LPCWSTR sddl);
    static LPSECURITY_ATTRIBUTES Attributes(Entry& entry) { return entry.descriptor ? &entry.attributes : nullptr; }

    Entry folder_, file_, lowFolder_;
};

// Attributes whose descriptor has no access list at all (a null DACL): anyone may use the object.
class OpenToEveryone {
public:
    OpenToEveryone();
    OpenToEveryone(const OpenToEveryone&) = delete;
    OpenToEveryone& operator=(const OpenToEveryone&) = delete;

    LPSECURITY_ATTRIBUTES Get() { return valid_ ? &attributes_ : nullptr; }

private:
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool valid_ = false;
};

// True when the process runs as LocalSystem.
bool RunsAsLocalSystem();
// True when the process runs at low mandatory integrity (RID 0x1000).
bool RunsAtLowIntegrity();

}  // namespace qam
