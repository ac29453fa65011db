// SIDs as the utility library holds and shows them. Never throws.
#pragma once

#include <string>

#include "win32/security.h"

namespace Security {

// A SID and the way it is released: LocalFree (SIDs the conversion and copy calls allocate) or
// FreeSid (SIDs from AllocateAndInitializeSid).
class Sid {
public:
    enum class Release { LocalFree, FreeSid };

    Sid() = default;
    Sid(PSID sid, Release how) : m_sid(sid), m_release(how) {}
    ~Sid() { Reset(); }
    Sid(Sid&& other) noexcept : m_sid(other.m_sid), m_release(other.m_release) { other.m_sid = nullptr; }
    Sid& operator=(Sid&& other) noexcept;
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;

    PSID Get() const { return m_sid; }
    explicit operator bool() const { return m_sid != nullptr; }
    void Reset(PSID sid = nullptr, Release how = Release::LocalFree);

private:
    PSID m_sid = nullptr;
    Release m_release = Release::LocalFree;
};

// "S-1-<authority>-<sub-authority>...": the revision is always written as 1 and the authority is
// its last byte, so LocalSystem reads S-1-5-18. Empty for a null SID.
std::u16string SidToString(PSID sid);
// Authority NT (5) and first sub-authority 18.
bool IsLocalSystemSid(PSID sid);

}  // namespace Security
