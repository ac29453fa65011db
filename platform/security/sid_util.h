// SIDs as byte strings inside the security area: the Win32 calls, SDDL, tokens and the file
// mapping all build, compare and name SIDs through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/security.h"

namespace hl::sec {

using SidBytes = std::vector<BYTE>;

SidBytes MakeSid(uint64_t authority, std::initializer_list<DWORD> subAuthorities);
// Whether p points at a structurally valid SID (revision 1, at most 15 sub-authorities).
bool SidIsValid(const void* p);
DWORD SidLength(const void* p);  // of a valid SID
SidBytes SidCopy(const void* p);  // of a valid SID
bool SidEquals(const void* a, const void* b);
inline bool SidEquals(const SidBytes& a, const SidBytes& b) { return a == b; }
uint64_t SidAuthority(const void* sid);
std::vector<DWORD> SidSubAuthorities(const void* sid);

// A decimal or "0x" hexadecimal number of SID and SDDL text, at most limit.
bool ParseNumberText(std::u16string_view s, uint64_t limit, uint64_t* out);

// "S-1-5-18" (also with hex authorities "0x...") or a two-letter SDDL alias. Returns false for
// bad text (unknownAlias tells a well-formed but unknown alias from other faults).
bool ParseSidText(std::u16string_view text, SidBytes* out, bool* unknownAlias = nullptr);
// Numeric form, as ConvertSidToStringSidW writes it.
std::u16string SidToText(const void* sid);
// The SDDL alias of a well-known SID, or empty.
std::u16string_view SidAlias(const void* sid);

// The well-known SIDs the layer maps.
const SidBytes& LocalSystemSid();     // S-1-5-18, root
const SidBytes& AdministratorsSid();  // S-1-5-32-544, group root
const SidBytes& UsersSid();           // S-1-5-32-545
const SidBytes& EveryoneSid();        // S-1-1-0
const SidBytes& AuthenticatedUsersSid();  // S-1-5-11
const SidBytes& CreatorOwnerSid();    // S-1-3-0
const SidBytes& CreatorGroupSid();    // S-1-3-1
SidBytes IntegrityLabelSid(DWORD rid);  // S-1-16-rid

// Unix identities: S-1-22-1-N is user N, S-1-22-2-N group N; root is LocalSystem and group root
// is Administrators.
SidBytes SidOfUid(uint32_t uid);
SidBytes SidOfGid(uint32_t gid);
// The uid a SID names: LocalSystem 0, S-1-22-1-N N. False for anything else.
bool UidOfSid(const void* sid, uint32_t* uid);
// The gid a SID names: Administrators 0, S-1-22-2-N N. False for anything else.
bool GidOfSid(const void* sid, uint32_t* gid);
// Users, Everyone and Authenticated Users: the "other" class of a file.
bool IsOthersSid(const void* sid);

}  // namespace hl::sec
