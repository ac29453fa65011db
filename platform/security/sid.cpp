// The SID calls: Windows' binary layout, so the structure can be copied, compared and sized
// exactly as callers expect.
#include <cstring>

#include "files/file_errors.h"
#include "security/sid_util.h"
#include "win32/security.h"

using namespace hl::sec;
using hl::FailWith;

namespace {

// Pairs a well-known SID type with its binary SID.
struct WellKnown {
    WELL_KNOWN_SID_TYPE type;
    SidBytes sid;
};

// Built once and never destroyed. Only the types listed here are known, and WinNtAuthoritySid is
// the bare authority with no sub-authorities, 8 bytes long.
const std::vector<WellKnown>& WellKnownSids() {
    static const auto* table = new std::vector<WellKnown>{
        {WinNullSid, MakeSid(0, {0})},
        {WinWorldSid, MakeSid(1, {0})},
        {WinLocalSid, MakeSid(2, {0})},
        {WinCreatorOwnerSid, MakeSid(3, {0})},
        {WinCreatorGroupSid, MakeSid(3, {1})},
        {WinNtAuthoritySid, MakeSid(5, {})},
        {WinNetworkSid, MakeSid(5, {2})},
        {WinBatchSid, MakeSid(5, {3})},
        {WinInteractiveSid, MakeSid(5, {4})},
        {WinServiceSid, MakeSid(5, {6})},
        {WinAnonymousSid, MakeSid(5, {7})},
        {WinAuthenticatedUserSid, MakeSid(5, {11})},
        {WinLocalSystemSid, MakeSid(5, {18})},
        {WinLocalServiceSid, MakeSid(5, {19})},
        {WinNetworkServiceSid, MakeSid(5, {20})},
        {WinBuiltinDomainSid, MakeSid(5, {32})},
        {WinBuiltinAdministratorsSid, MakeSid(5, {32, 544})},
        {WinBuiltinUsersSid, MakeSid(5, {32, 545})},
        {WinBuiltinGuestsSid, MakeSid(5, {32, 546})},
        {WinBuiltinPowerUsersSid, MakeSid(5, {32, 547})},
        {WinUntrustedLabelSid, MakeSid(16, {0})},
        {WinLowLabelSid, MakeSid(16, {0x1000})},
        {WinMediumLabelSid, MakeSid(16, {0x2000})},
        {WinHighLabelSid, MakeSid(16, {0x3000})},
        {WinSystemLabelSid, MakeSid(16, {0x4000})},
    };
    return *table;
}

// A linear search that returns null for any type missing from the table.
const SidBytes* FindWellKnown(WELL_KNOWN_SID_TYPE type) {
    for (const WellKnown& w : WellKnownSids())
        if (w.type == type) return &w.sid;
    return nullptr;
}

}  // namespace

// Checks only the revision byte and the sub-authority count byte.
BOOL IsValidSid(PSID pSid) { return SidIsValid(pSid) ? TRUE : FALSE; }

// Zero for an invalid SID, and otherwise 8 plus 4 per sub-authority.
DWORD GetLengthSid(PSID pSid) { return SidIsValid(pSid) ? SidLength(pSid) : 0; }

// Clearing the last error on success lets a caller tell a FALSE for unequal SIDs from a FALSE for
// an invalid SID.
BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (!SidIsValid(pSid1) || !SidIsValid(pSid2)) return FailWith(ERROR_INVALID_SID);
    SetLastError(ERROR_SUCCESS);
    return SidEquals(pSid1, pSid2) ? TRUE : FALSE;
}

// A null destination fails with ERROR_INSUFFICIENT_BUFFER, just like a short one. memmove copies
// correctly even if the two buffers overlap.
BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    if (!SidIsValid(pSourceSid)) return FailWith(ERROR_INVALID_SID);
    DWORD n = SidLength(pSourceSid);
    if (nDestinationSidLength < n || !pDestinationSid) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memmove(pDestinationSid, pSourceSid, n);
    return TRUE;
}

// An 8-byte header plus 4 bytes per sub-authority, so a count of 2 gives 16.
DWORD GetSidLengthRequired(UCHAR nSubAuthorityCount) { return 8 + 4 * static_cast<DWORD>(nSubAuthorityCount); }

// Writes only the header, and the sub-authorities are filled in afterwards through
// GetSidSubAuthority.
BOOL InitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount) {
    if (!Sid || !pIdentifierAuthority || nSubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
        return FailWith(ERROR_INVALID_PARAMETER);
    auto* s = static_cast<SID*>(Sid);
    s->Revision = SID_REVISION;
    s->SubAuthorityCount = nSubAuthorityCount;
    s->IdentifierAuthority = *pIdentifierAuthority;
    return TRUE;
}

PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID pSid) {
    SetLastError(ERROR_SUCCESS);
    return &static_cast<SID*>(pSid)->IdentifierAuthority;
}

PUCHAR GetSidSubAuthorityCount(PSID pSid) {
    SetLastError(ERROR_SUCCESS);
    return &static_cast<SID*>(pSid)->SubAuthorityCount;
}

// The address is offset 8 + 4 * nSubAuthority with no check against the count, so index 1 lands on
// byte 12.
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<PDWORD>(static_cast<BYTE*>(pSid) + 8 + 4 * nSubAuthority);
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID* pSid) {
    // At most eight, since only eight sub-authority values are passed, and only the first
    // nSubAuthorityCount of them are copied.
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) return FailWith(ERROR_INVALID_PARAMETER);
    const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                           nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    DWORD n = GetSidLengthRequired(nSubAuthorityCount);
    // Released through FreeSid, which hands the block to LocalFree.
    auto* sid = static_cast<SID*>(LocalAlloc(LMEM_FIXED, n));
    if (!sid) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = nSubAuthorityCount;
    sid->IdentifierAuthority = *pIdentifierAuthority;
    std::memcpy(reinterpret_cast<BYTE*>(sid) + 8, subs, 4 * nSubAuthorityCount);
    *pSid = sid;
    return TRUE;
}

PVOID FreeSid(PSID pSid) {
    LocalFree(pSid);
    return nullptr;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid, DWORD* cbSid) {
    if (!cbSid) return FailWith(ERROR_INVALID_PARAMETER);
    const SidBytes* sid = FindWellKnown(WellKnownSidType);
    if (!sid) return FailWith(ERROR_INVALID_PARAMETER);
    DWORD n = static_cast<DWORD>(sid->size());
    // Size query: a null or too-small buffer receives the needed size in *cbSid, and the call
    // fails with ERROR_INSUFFICIENT_BUFFER.
    if (!pSid || *cbSid < n) {
        *cbSid = n;
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pSid, sid->data(), n);
    *cbSid = n;
    return TRUE;
}

// FALSE both for a type missing from the table and for an invalid pSid, since SidEquals rejects
// invalid SIDs.
BOOL IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType) {
    const SidBytes* sid = FindWellKnown(WellKnownSidType);
    return sid && SidEquals(pSid, sid->data()) ? TRUE : FALSE;
}

BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (!StringSid || !Sid) return FailWith(ERROR_INVALID_PARAMETER);
    SidBytes parsed;
    // ParseSidText also accepts two-letter aliases such as BA. Every parse failure, including an
    // unknown alias, is reported as ERROR_INVALID_SID.
    if (!ParseSidText(StringSid, &parsed)) return FailWith(ERROR_INVALID_SID);
    // The caller frees the result with LocalFree.
    void* out = LocalAlloc(LMEM_FIXED, parsed.size());
    if (!out) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, parsed.data(), parsed.size());
    *Sid = out;
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    if (!Sid || !StringSid) return FailWith(ERROR_INVALID_PARAMETER);
    if (!SidIsValid(Sid)) return FailWith(ERROR_INVALID_SID);
    // Always the numeric form, never an alias.
    std::u16string text = SidToText(Sid);
    // Leaves room for the terminating null as well, and the copy includes it.
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *StringSid = out;
    return TRUE;
}
