/*
 * Owns a SID and frees it with the routine that matches how it was allocated. It also turns a SID
 * into text and checks whether a SID is the local system account. Move assignment hands over both
 * the pointer and its release kind, then empties the source.
 */
#include "qamutility/security_sid.h"

#include "win32/format.h"

namespace Security {

Sid& Sid::operator=(Sid&& other) noexcept {
    if (this != &other) {
        Reset(other.m_sid, other.m_release);
        other.m_sid = nullptr;
    }
    return *this;
}

void Sid::Reset(PSID sid, Release how) {
    // Resetting to the pointer already held keeps it alive instead of freeing what is then stored.
    if (m_sid && m_sid != sid) {
        if (m_release == Release::FreeSid) FreeSid(m_sid);
        else LocalFree(m_sid);
    }
    m_sid = sid;
    m_release = how;
}

std::u16string SidToString(PSID sid) {
    if (!sid) return {};
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    // The revision is always written as 1 and only the last authority byte is used, so authority
    // {0,0,0,0,0,5} with sub-authority 18 gives "S-1-5-18".
    std::u16string text = hl::FormatW(u"S-%u-%u", 1u, static_cast<unsigned>(authority->Value[5]));
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    for (UCHAR i = 0; i < count; ++i) text += hl::FormatW(u"-%u", static_cast<unsigned>(*GetSidSubAuthority(sid, i)));
    return text;
}

bool IsLocalSystemSid(PSID sid) {
    if (!sid || !IsValidSid(sid)) return false;
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    static constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
    for (int i = 0; i < 6; ++i)
        if (authority->Value[i] != kNtAuthority[i]) return false;
    return *GetSidSubAuthorityCount(sid) >= 1 && *GetSidSubAuthority(sid, 0) == SECURITY_LOCAL_SYSTEM_RID;
}

}  // namespace Security
