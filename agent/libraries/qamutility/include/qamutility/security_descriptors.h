// The security the agent gives what it creates: an owner for a descriptor, one process-wide table of
// fixed descriptors, the descriptors made for one user, and taking ownership of a file. Never throws.
#pragma once

#include <array>
#include <string>

#include "win32/security.h"

namespace qam {

// A descriptor released with LocalFree (as the ones made here are), owned for the length of a call.
class LocalSecurityDescriptor {
public:
    explicit LocalSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
    ~LocalSecurityDescriptor();
    LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
    LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
    bool Valid() const { return descriptor_ != nullptr; }
    // Null when there is no descriptor: what is created then gets its folder's default security.
    LPSECURITY_ATTRIBUTES Attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_;
};

// The SDDL text (revision 1) as a descriptor released with LocalFree; null, with the reason in the
// last error, when it does not convert.
PSECURITY_DESCRIPTOR SecurityDescriptorFromSddl(const std::u16string& sddl);

// Twelve ready-made descriptors and the three mandatory-label SIDs, converted once on first use (a
// text that fails to convert leaves a null entry) and released at module unload.
class SecurityDescriptorTable {
public:
    static constexpr size_t kEntries = 12;

    // The table, created on first call under the library's singleton lock; a call after it was
    // destroyed ends the process (the library's singleton rule).
    static SecurityDescriptorTable& Instance();

    SecurityDescriptorTable();
    ~SecurityDescriptorTable();
    SecurityDescriptorTable(const SecurityDescriptorTable&) = delete;
    SecurityDescriptorTable& operator=(const SecurityDescriptorTable&) = delete;

    // Entry 0: the temporary executables folder itself.
    LPSECURITY_ATTRIBUTES TempExecutablesFolder() { return Entry(0); }
    // Entry 2: full access for everyone (the agent log's shared generation section).
    LPSECURITY_ATTRIBUTES EveryoneFullAccess() { return Entry(2); }
    // Entry 3: the access list a file gets before it is taken over (access list only).
    LPSECURITY_ATTRIBUTES GrabAccess() { return Entry(3); }
    // Entry 4: a per-task sub-folder of the temporary executables folder without a user.
    LPSECURITY_ATTRIBUTES TaskFolderWithoutUser() { return Entry(4); }
    // Any entry by its number; the table keeps ownership.
    LPSECURITY_ATTRIBUTES Entry(size_t index) { return &m_attributes[index]; }

    // S-1-16-4096, S-1-16-8192, S-1-16-12288; null when the conversion failed.
    PSID LowIntegritySid() const { return m_labels[0]; }
    PSID MediumIntegritySid() const { return m_labels[1]; }
    PSID HighIntegritySid() const { return m_labels[2]; }

    // The SDDL text of an entry.
    static LPCWSTR Text(size_t index);

private:
    std::array<SECURITY_ATTRIBUTES, kEntries> m_attributes{};
    std::array<PSID, 3> m_labels{};
};

// For the calling thread's user (its impersonation token, else the process's): owner and full
// access for that user, Administrators and LocalSystem, inherited by what is created inside.
// Released with LocalFree; null when the token, SID or conversion fails.
PSECURITY_DESCRIPTOR CreateCurrentUserSecurityDescriptor();
// Full access for the calling thread's user alone (access list only): what a script file is created
// with, so that on Linux its owner may run it directly (mode 0700). Released with LocalFree.
PSECURITY_DESCRIPTOR CreateOwnerOnlyFileSecurityDescriptor();
// Owner Administrators, full access for the SID, Administrators and LocalSystem, inherited.
// Released with LocalFree; null when the conversion fails.
PSECURITY_DESCRIPTOR CreateSecurityDescriptorForSid(LPCWSTR sidText);
// Makes the caller's user (thread token, else process token) the owner of the file, with
// SeTakeOwnershipPrivilege enabled in the process token (it stays enabled). The reason in the last error.
bool TakeOwnership(LPCWSTR path);

}  // namespace qam
