// The ACL calls on caller buffers, in Windows' layout.
#include <cstring>

#include "security/descriptor_model.h"
#include "files/file_errors.h"

using namespace hl::sec;
using hl::FailWith;

namespace {

// The offset of the free space after the last ACE, or 0 when the ACL is malformed.
size_t UsedBytes(const ACL* acl) {
    // Parses the whole ACL and returns the size of what it holds. A malformed ACL gives 0, which
    // callers use as the failure mark.
    AclModel model;
    if (!ReadAcl(acl, &model)) return 0;
    return AclByteSize(model);
}

// This is the shared path for every Add*Ace call: it checks the arguments and appends one ACE just
// after the last ACE in use.
BOOL AddSidAce(PACL pAcl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
    if (!pAcl) return FailWith(ERROR_INVALID_PARAMETER);
    if (!SidIsValid(sid)) return FailWith(ERROR_INVALID_SID);
    if (revision < ACL_REVISION || revision > MAX_ACL_REVISION) return FailWith(ERROR_REVISION_MISMATCH);
    const DWORD allowedFlags = VALID_INHERIT_FLAGS | SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG;
    // Only inheritance flags and the two audit flags may be set.
    if (flags & ~allowedFlags) return FailWith(ERROR_INVALID_FLAGS);
    size_t used = UsedBytes(pAcl);
    if (!used) return FailWith(ERROR_INVALID_ACL);
    DWORD sidLength = SidLength(sid);
    // An ACE is a 4-byte header, a 4-byte mask and the SID. A SID with one subauthority is 12
    // bytes, so the ACE takes 20.
    size_t aceSize = 8 + sidLength;
    // AclSize is the length given to InitializeAcl, rounded down to a multiple of 4. With 12 bytes
    // free, a 20-byte ACE is refused and the ACL is left as it was.
    if (used + aceSize > pAcl->AclSize) return FailWith(ERROR_ALLOTTED_SPACE_EXCEEDED);
    BYTE* p = reinterpret_cast<BYTE*>(pAcl) + used;
    // The header fields are, in order, the ACE type, its flags and its total size. GetAce later
    // follows the size to step to the next ACE.
    ACE_HEADER h{type, static_cast<BYTE>(flags), static_cast<WORD>(aceSize)};
    std::memcpy(p, &h, sizeof h);
    std::memcpy(p + 4, &mask, 4);
    std::memcpy(p + 8, sid, sidLength);
    // The count goes up only after all the bytes are written, so a parse that follows reads the
    // new ACE as a whole.
    pAcl->AceCount++;
    // An ACE of a later revision raises the ACL's, as Windows does.
    if (revision > pAcl->AclRevision) pAcl->AclRevision = static_cast<BYTE>(revision);
    return TRUE;
}

}  // namespace

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    // AclSize is a WORD, so lengths above 0xFFFF are refused, as are lengths too short for the
    // header.
    if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFF) return FailWith(ERROR_INVALID_PARAMETER);
    if (dwAclRevision < ACL_REVISION || dwAclRevision > MAX_ACL_REVISION) return FailWith(ERROR_INVALID_PARAMETER);
    // The header is zeroed so the new ACL starts with no ACEs.
    std::memset(pAcl, 0, sizeof(ACL));
    pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
    // For example, a length of 30 is stored as 28.
    pAcl->AclSize = static_cast<WORD>(nAclLength & ~3u);  // Windows keeps ACL sizes DWORD-aligned
    return TRUE;
}

BOOL IsValidAcl(PACL pAcl) {
    AclModel model;
    // Validity here means ReadAcl can parse the whole ACL.
    if (!ReadAcl(pAcl, &model)) return FailWith(ERROR_INVALID_ACL);
    return TRUE;
}

BOOL GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                       ACL_INFORMATION_CLASS dwAclInformationClass) {
    if (!pAcl || !pAclInformation) return FailWith(ERROR_INVALID_PARAMETER);
    // The ACL is parsed before the information class is looked at. A malformed ACL therefore
    // reports ERROR_INVALID_ACL even when the class is unknown.
    size_t used = UsedBytes(pAcl);
    if (!used) return FailWith(ERROR_INVALID_ACL);
    if (dwAclInformationClass == AclRevisionInformation) {
        if (nAclInformationLength < sizeof(ACL_REVISION_INFORMATION)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
        static_cast<ACL_REVISION_INFORMATION*>(pAclInformation)->AclRevision = pAcl->AclRevision;
        return TRUE;
    }
    if (dwAclInformationClass == AclSizeInformation) {
        if (nAclInformationLength < sizeof(ACL_SIZE_INFORMATION)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
        auto* info = static_cast<ACL_SIZE_INFORMATION*>(pAclInformation);
        info->AceCount = pAcl->AceCount;
        info->AclBytesInUse = static_cast<DWORD>(used);
        // Free bytes are AclSize minus the bytes in use. An ACL of size 28 with 20 bytes in use
        // reports 8 free.
        info->AclBytesFree = static_cast<DWORD>(pAcl->AclSize - used);
        return TRUE;
    }
    // Any class other than the revision and size classes is refused.
    return FailWith(ERROR_INVALID_PARAMETER);
}

BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
    if (!pAcl || !pAce) return FailWith(ERROR_INVALID_PARAMETER);
    // The walk below runs only after UsedBytes has parsed the whole ACL, so each AceSize it
    // follows has already been read by ReadAcl.
    if (!UsedBytes(pAcl)) return FailWith(ERROR_INVALID_ACL);
    if (dwAceIndex >= pAcl->AceCount) return FailWith(ERROR_INVALID_PARAMETER);
    BYTE* p = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
    // Index 0 is the ACE right after the header. Each later index steps over one ACE by its
    // AceSize.
    for (DWORD i = 0; i < dwAceIndex; ++i) p += reinterpret_cast<ACE_HEADER*>(p)->AceSize;
    *pAce = p;
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    // The forms without Ex add the ACE with no flags.
    return AddSidAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
    return AddSidAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return AddSidAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL AddAccessDeniedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
    return AddSidAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL AddMandatoryAce(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD MandatoryPolicy, PSID pLabelSid) {
    const DWORD validPolicy =
        SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP | SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP;
    // Only the three no-write-up, no-read-up and no-execute-up bits may be set. The policy is
    // stored where other ACEs keep their access mask.
    if (MandatoryPolicy & ~validPolicy) return FailWith(ERROR_INVALID_PARAMETER);
    return AddSidAce(pAcl, dwAceRevision, SYSTEM_MANDATORY_LABEL_ACE_TYPE, AceFlags, MandatoryPolicy, pLabelSid);
}
