// The security descriptor calls. Both layouts are read, as on Windows: absolute descriptors hold
// pointers, self-relative ones (SE_SELF_RELATIVE) offsets from their own start.
#include <cstring>

#include "security/descriptor_model.h"
#include "files/file_errors.h"

using namespace hl::sec;
using hl::FailWith;

namespace {

// Revision and Control lead both the absolute and the self-relative struct, so reading Control
// through either type gives the same flag.
bool IsSelfRelative(const void* sd) {
    return (static_cast<const SECURITY_DESCRIPTOR*>(sd)->Control & SE_SELF_RELATIVE) != 0;
}

// Resolves one part of either layout: a self-relative descriptor stores a byte offset from its own
// start, and zero means the part is absent, so an offset of 20 gives sd + 20 and 0 gives null; an
// absolute one returns the stored pointer as it is.
template <typename Field>
void* Part(void* sd, Field SECURITY_DESCRIPTOR::*abs, DWORD SECURITY_DESCRIPTOR_RELATIVE::*rel) {
    if (IsSelfRelative(sd)) {
        DWORD offset = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(sd)->*rel;
        return offset ? static_cast<BYTE*>(sd) + offset : nullptr;
    }
    return static_cast<SECURITY_DESCRIPTOR*>(sd)->*abs;
}

// Sets the last error itself, so callers return FALSE directly without choosing another code.
bool CheckRevision(void* sd) {
    if (!sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return false;
    }
    return true;
}

// The setters change absolute descriptors only; a self-relative one has no room for new parts.
SECURITY_DESCRIPTOR* Absolute(void* sd) {
    if (!CheckRevision(sd)) return nullptr;
    if (IsSelfRelative(sd)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return static_cast<SECURITY_DESCRIPTOR*>(sd);
}

}  // namespace

// Zeroing the whole absolute struct leaves every part null and every control bit clear: no owner,
// group, DACL or SACL, and not self-relative.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor) return FailWith(ERROR_INVALID_PARAMETER);
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return FailWith(ERROR_UNKNOWN_REVISION);
    std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

// Runs the full parse, so a bad revision, SID or ACL all surface as ERROR_INVALID_SECURITY_DESCR.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    DescriptorModel model;
    DWORD error;
    if (!ReadDescriptor(pSecurityDescriptor, &model, &error)) return FailWith(ERROR_INVALID_SECURITY_DESCR);
    return TRUE;
}

// A malformed descriptor yields 0; a self-relative one is measured by re-serializing its model, so
// the result is the compact size SelfRelativeBytes would write.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    DescriptorModel model;
    DWORD error;
    if (!ReadDescriptor(pSecurityDescriptor, &model, &error)) return 0;
    if (IsSelfRelative(pSecurityDescriptor)) return static_cast<DWORD>(SelfRelativeBytes(model).size());
    // An absolute descriptor counts its structure and each part, as Windows sizes it.
    DWORD n = sizeof(SECURITY_DESCRIPTOR);
    // Example: an owner SID of 16 bytes and nothing else gives sizeof(SECURITY_DESCRIPTOR) + 16.
    if (model.owner) n += static_cast<DWORD>(model.owner->size());
    if (model.group) n += static_cast<DWORD>(model.group->size());
    if (model.dacl) n += static_cast<DWORD>(AclByteSize(*model.dacl));
    if (model.sacl) n += static_cast<DWORD>(AclByteSize(*model.sacl));
    return n;
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSECURITY_DESCRIPTOR_CONTROL pControl,
                                  LPDWORD lpdwRevision) {
    // Output pointers are checked before the descriptor, so a null output reports
    // ERROR_INVALID_PARAMETER even for a bad descriptor.
    if (!pControl || !lpdwRevision) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *pControl = sd->Control;
    *lpdwRevision = sd->Revision;
    return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
    // Only the inheritance and protection bits may change; any other bit, such as SE_SELF_RELATIVE
    // or the present flags, in either argument fails with ERROR_INVALID_PARAMETER.
    const WORD settable = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
                          SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED | SE_SACL_PROTECTED;
    if ((ControlBitsOfInterest | ControlBitsToSet) & ~settable) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    // Bits outside ControlBitsOfInterest keep their value. Example: interest SE_DACL_PROTECTED
    // with set 0 clears that bit, and a bit set only in ControlBitsToSet is dropped by the mask.
    sd->Control = static_cast<WORD>((sd->Control & ~ControlBitsOfInterest) | (ControlBitsToSet & ControlBitsOfInterest));
    return TRUE;
}

// The returned pointer points into the caller's descriptor, through Part, for either layout.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted) {
    if (!pOwner || !lpbOwnerDefaulted) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    *pOwner = Part(pSecurityDescriptor, &SECURITY_DESCRIPTOR::Owner, &SECURITY_DESCRIPTOR_RELATIVE::Owner);
    *lpbOwnerDefaulted = (static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup, LPBOOL lpbGroupDefaulted) {
    if (!pGroup || !lpbGroupDefaulted) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    *pGroup = Part(pSecurityDescriptor, &SECURITY_DESCRIPTOR::Group, &SECURITY_DESCRIPTOR_RELATIVE::Group);
    *lpbGroupDefaulted = (static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control & SE_GROUP_DEFAULTED) != 0;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted) {
    if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    // The present flag decides, so a present DACL with no ACL returns a null pointer.
    WORD control = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control;
    *lpbDaclPresent = (control & SE_DACL_PRESENT) != 0;
    // Windows leaves the other outputs alone when there is no DACL.
    if (*lpbDaclPresent) {
        *pDacl = static_cast<PACL>(
            Part(pSecurityDescriptor, &SECURITY_DESCRIPTOR::Dacl, &SECURITY_DESCRIPTOR_RELATIVE::Dacl));
        *lpbDaclDefaulted = (control & SE_DACL_DEFAULTED) != 0;
    }
    return TRUE;
}

BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent, PACL* pSacl,
                               LPBOOL lpbSaclDefaulted) {
    // Same as the DACL getter: outputs other than the present flag are written only when
    // SE_SACL_PRESENT is set.
    if (!lpbSaclPresent || !pSacl || !lpbSaclDefaulted) return FailWith(ERROR_INVALID_PARAMETER);
    if (!CheckRevision(pSecurityDescriptor)) return FALSE;
    WORD control = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control;
    *lpbSaclPresent = (control & SE_SACL_PRESENT) != 0;
    if (*lpbSaclPresent) {
        *pSacl = static_cast<PACL>(
            Part(pSecurityDescriptor, &SECURITY_DESCRIPTOR::Sacl, &SECURITY_DESCRIPTOR_RELATIVE::Sacl));
        *lpbSaclDefaulted = (control & SE_SACL_DEFAULTED) != 0;
    }
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted) {
    // Absolute rejects null, wrong revision and self-relative descriptors, setting the error.
    SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
    if (!sd) return FALSE;
    // Only the pointer is stored, so the SID must stay valid as long as the descriptor is used; a
    // null pOwner removes the owner.
    sd->Owner = pOwner;
    sd->Control = static_cast<WORD>(bOwnerDefaulted ? sd->Control | SE_OWNER_DEFAULTED
                                                    : sd->Control & ~SE_OWNER_DEFAULTED);
    return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup, BOOL bGroupDefaulted) {
    SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
    if (!sd) return FALSE;
    sd->Group = pGroup;
    sd->Control = static_cast<WORD>(bGroupDefaulted ? sd->Control | SE_GROUP_DEFAULTED
                                                    : sd->Control & ~SE_GROUP_DEFAULTED);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
    SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
    if (!sd) return FALSE;
    // Both flags are cleared first, so "not present" leaves neither bit set and DEFAULTED is set
    // only together with PRESENT.
    WORD control = sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (bDaclPresent) {
        control |= SE_DACL_PRESENT;
        if (bDaclDefaulted) control |= SE_DACL_DEFAULTED;
        // A present DACL with a null pDacl is a null DACL, which ReadDescriptor reads as present
        // with no ACL.
        sd->Dacl = pDacl;
    } else {
        // Dropping the pointer keeps an absent DACL from pointing at an old list.
        sd->Dacl = nullptr;
    }
    sd->Control = control;
    return TRUE;
}

BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent, PACL pSacl,
                               BOOL bSaclDefaulted) {
    // The SACL setter follows the same rules as the DACL one above.
    SECURITY_DESCRIPTOR* sd = Absolute(pSecurityDescriptor);
    if (!sd) return FALSE;
    WORD control = sd->Control & ~(SE_SACL_PRESENT | SE_SACL_DEFAULTED);
    if (bSaclPresent) {
        control |= SE_SACL_PRESENT;
        if (bSaclDefaulted) control |= SE_SACL_DEFAULTED;
        sd->Sacl = pSacl;
    } else {
        sd->Sacl = nullptr;
    }
    sd->Control = control;
    return TRUE;
}

// The input must be absolute; it is parsed into a model and re-serialized. Callers size the buffer
// in two calls: a null or short buffer gets the needed length and ERROR_INSUFFICIENT_BUFFER.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                        PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor, LPDWORD lpdwBufferLength) {
    if (!lpdwBufferLength) return FailWith(ERROR_INVALID_PARAMETER);
    SECURITY_DESCRIPTOR* sd = Absolute(pAbsoluteSecurityDescriptor);
    if (!sd) return FALSE;
    DescriptorModel model;
    DWORD error;
    // ReadDescriptor's own code (bad SID, ACL or revision) is passed on instead of a generic one.
    if (!ReadDescriptor(sd, &model, &error)) return FailWith(error);
    std::vector<BYTE> bytes = SelfRelativeBytes(model);
    if (!pSelfRelativeSecurityDescriptor || *lpdwBufferLength < bytes.size()) {
        *lpdwBufferLength = static_cast<DWORD>(bytes.size());
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pSelfRelativeSecurityDescriptor, bytes.data(), bytes.size());
    *lpdwBufferLength = static_cast<DWORD>(bytes.size());
    return TRUE;
}
