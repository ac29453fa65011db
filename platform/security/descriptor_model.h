// Security descriptors and ACLs as values inside the security area. The Win32 calls read the
// caller's binary structures into these (validating every size) and write them back out in
// Windows' layout; SDDL and the file mapping work on the values only.
#pragma once

#include <optional>
#include <vector>

#include "security/sid_util.h"

namespace hl::sec {

struct AceModel {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    DWORD mask = 0;
    SidBytes sid;
    // The whole ACE for types without the mask-then-SID layout (object ACEs), kept as they came.
    std::vector<BYTE> raw;
};

struct AclModel {
    BYTE revision = ACL_REVISION;
    std::vector<AceModel> aces;
};

struct DescriptorModel {
    // SE_* control bits; SE_SELF_RELATIVE, SE_DACL_PRESENT and SE_SACL_PRESENT are derived.
    WORD control = 0;
    std::optional<SidBytes> owner;
    std::optional<SidBytes> group;
    bool daclPresent = false;
    std::optional<AclModel> dacl;  // present without a value: a null DACL
    bool saclPresent = false;
    std::optional<AclModel> sacl;
};

// The ACE types laid out as header, mask, SID.
bool IsSidAceType(BYTE type);

// Reads a caller's ACL; false when it is malformed.
bool ReadAcl(const ACL* acl, AclModel* out);
std::vector<BYTE> AclBytes(const AclModel& acl);
// An ACL's size is a WORD: larger lists cannot be written.
constexpr size_t kMaxAclSize = 0xFFFC;
size_t AclByteSize(const AclModel& acl);

// Reads a descriptor in absolute or self-relative form; false with ERROR_INVALID_SECURITY_DESCR,
// ERROR_INVALID_SID or ERROR_INVALID_ACL when it is malformed.
bool ReadDescriptor(const void* sd, DescriptorModel* out, DWORD* error);
std::vector<BYTE> SelfRelativeBytes(const DescriptorModel& model);
// The self-relative descriptor in one LocalAlloc block, or null (ERROR_NOT_ENOUGH_MEMORY).
PSECURITY_DESCRIPTOR AllocSelfRelative(const DescriptorModel& model, DWORD* size = nullptr);

}  // namespace hl::sec
