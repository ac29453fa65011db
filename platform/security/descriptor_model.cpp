/*
 * Converts caller-supplied binary security descriptors and ACLs into value models and writes them
 * back in Windows' self-relative layout. ReadDescriptor resolves the parts of either layout,
 * checks each SID and hands each ACL to ReadAcl, copying everything so the model keeps no pointer
 * into caller memory. SelfRelativeBytes packs header, SACL, DACL, owner and group into one buffer
 * with offsets, using AclBytes for each list, and AllocSelfRelative moves that buffer into a
 * LocalAlloc block. Caller bytes are read with memcpy, so unaligned input is accepted.
 */
#include "security/descriptor_model.h"

#include <cstring>

namespace hl::sec {

namespace {

// memcpy avoids unaligned and type-punned reads from caller buffers.
template <typename T>
T Load(const BYTE* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Append(std::vector<BYTE>& out, T v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

bool ReadSidAt(const BYTE* p, SidBytes* out) {
    if (!SidIsValid(p)) return false;
    *out = SidCopy(p);
    return true;
}

}  // namespace

bool IsSidAceType(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE || type == SYSTEM_AUDIT_ACE_TYPE ||
           type == SYSTEM_ALARM_ACE_TYPE || type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
}

bool ReadAcl(const ACL* acl, AclModel* out) {
    if (!acl) return false;
    if (acl->AclRevision < ACL_REVISION || acl->AclRevision > MAX_ACL_REVISION) return false;
    // AclSize must cover the 8-byte ACL header and stay a multiple of 4, so each ACE bound below
    // can be checked against it.
    if (acl->AclSize < sizeof(ACL) || acl->AclSize % 4 != 0) return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(acl);
    AclModel model;
    model.revision = acl->AclRevision;
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // Every ACE must lie wholly inside AclSize. Example: AclSize 28 and an ACE of 20 at offset
        // 8 ends exactly at 28 and passes.
        if (off + sizeof(ACE_HEADER) > acl->AclSize) return false;
        ACE_HEADER h = Load<ACE_HEADER>(base + off);
        if (h.AceSize < sizeof(ACE_HEADER) || h.AceSize % 4 != 0 || off + h.AceSize > acl->AclSize) return false;
        AceModel ace;
        ace.type = h.AceType;
        ace.flags = h.AceFlags;
        if (IsSidAceType(h.AceType)) {
            // A SID ACE holds a 4-byte header, a 4-byte mask, then the SID, whose fixed part is 8
            // bytes; with sid[1] sub-authorities of 4 bytes, a count of 2 needs AceSize of at
            // least 24.
            if (h.AceSize < 8 + 8) return false;
            const BYTE* sid = base + off + 8;
            // The SID's own length must fit inside the ACE before it is read.
            if (8 + 8 + 4u * sid[1] > h.AceSize) return false;
            ace.mask = Load<DWORD>(base + off + 4);
            if (!ReadSidAt(sid, &ace.sid)) return false;
        } else {
            // Other types are kept byte for byte and written back unchanged by AclBytes.
            ace.raw.assign(base + off, base + off + h.AceSize);
        }
        model.aces.push_back(std::move(ace));
        off += h.AceSize;
    }
    *out = std::move(model);
    return true;
}

// Must agree with AclBytes: a raw ACE counts its own length, a SID ACE 8 bytes plus its SID.
size_t AclByteSize(const AclModel& acl) {
    size_t n = sizeof(ACL);
    for (const AceModel& ace : acl.aces) n += ace.raw.empty() ? 8 + ace.sid.size() : ace.raw.size();
    return n;
}

std::vector<BYTE> AclBytes(const AclModel& acl) {
    // Header space is reserved first and filled once the final size and count are known.
    std::vector<BYTE> out(sizeof(ACL));
    for (const AceModel& ace : acl.aces) {
        if (!ace.raw.empty()) {
            out.insert(out.end(), ace.raw.begin(), ace.raw.end());
            continue;
        }
        ACE_HEADER h{ace.type, ace.flags, static_cast<WORD>(8 + ace.sid.size())};
        Append(out, h);
        Append(out, ace.mask);
        out.insert(out.end(), ace.sid.begin(), ace.sid.end());
    }
    ACL header{};
    header.AclRevision = acl.revision;
    header.AclSize = static_cast<WORD>(out.size());
    header.AceCount = static_cast<WORD>(acl.aces.size());
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

bool ReadDescriptor(const void* sd, DescriptorModel* out, DWORD* error) {
    *error = ERROR_INVALID_SECURITY_DESCR;
    if (!sd) return false;
    const BYTE* base = static_cast<const BYTE*>(sd);
    if (base[0] != SECURITY_DESCRIPTOR_REVISION) {
        *error = ERROR_UNKNOWN_REVISION;
        return false;
    }
    WORD control = Load<WORD>(base + 2);
    const void* owner;
    const void* group;
    const ACL* sacl;
    const ACL* dacl;
    if (control & SE_SELF_RELATIVE) {
        SECURITY_DESCRIPTOR_RELATIVE r = Load<SECURITY_DESCRIPTOR_RELATIVE>(base);
        owner = r.Owner ? base + r.Owner : nullptr;
        group = r.Group ? base + r.Group : nullptr;
        sacl = r.Sacl ? reinterpret_cast<const ACL*>(base + r.Sacl) : nullptr;
        dacl = r.Dacl ? reinterpret_cast<const ACL*>(base + r.Dacl) : nullptr;
    } else {
        SECURITY_DESCRIPTOR a = Load<SECURITY_DESCRIPTOR>(base);
        owner = a.Owner;
        group = a.Group;
        sacl = a.Sacl;
        dacl = a.Dacl;
    }
    DescriptorModel m;
    // The layout and present bits are dropped here and rebuilt by SelfRelativeBytes from the
    // model.
    m.control = control & ~(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);
    if (owner) {
        if (!SidIsValid(owner)) return *error = ERROR_INVALID_SID, false;
        m.owner = SidCopy(owner);
    }
    if (group) {
        if (!SidIsValid(group)) return *error = ERROR_INVALID_SID, false;
        m.group = SidCopy(group);
    }
    m.daclPresent = (control & SE_DACL_PRESENT) != 0;
    // A present flag with no ACL leaves dacl empty, a null DACL; an ACL pointer without the flag
    // is ignored.
    if (m.daclPresent && dacl) {
        AclModel a;
        if (!ReadAcl(dacl, &a)) return *error = ERROR_INVALID_ACL, false;
        m.dacl = std::move(a);
    }
    m.saclPresent = (control & SE_SACL_PRESENT) != 0;
    if (m.saclPresent && sacl) {
        AclModel a;
        if (!ReadAcl(sacl, &a)) return *error = ERROR_INVALID_ACL, false;
        m.sacl = std::move(a);
    }
    *out = std::move(m);
    *error = ERROR_SUCCESS;
    return true;
}

std::vector<BYTE> SelfRelativeBytes(const DescriptorModel& m) {
    // The header takes offset 0, so a zero offset can mark an absent part. Example: a 28-byte DACL
    // lands at offset 20, sizeof(SECURITY_DESCRIPTOR_RELATIVE), and the owner follows at 48.
    std::vector<BYTE> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    SECURITY_DESCRIPTOR_RELATIVE r{};
    r.Revision = SECURITY_DESCRIPTOR_REVISION;
    r.Control = static_cast<WORD>(m.control | SE_SELF_RELATIVE);
    if (m.saclPresent) {
        r.Control |= SE_SACL_PRESENT;
        if (m.sacl) {
            r.Sacl = static_cast<DWORD>(out.size());
            std::vector<BYTE> b = AclBytes(*m.sacl);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    if (m.daclPresent) {
        r.Control |= SE_DACL_PRESENT;
        if (m.dacl) {
            r.Dacl = static_cast<DWORD>(out.size());
            std::vector<BYTE> b = AclBytes(*m.dacl);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    if (m.owner) {
        r.Owner = static_cast<DWORD>(out.size());
        out.insert(out.end(), m.owner->begin(), m.owner->end());
    }
    if (m.group) {
        r.Group = static_cast<DWORD>(out.size());
        out.insert(out.end(), m.group->begin(), m.group->end());
    }
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

PSECURITY_DESCRIPTOR AllocSelfRelative(const DescriptorModel& model, DWORD* size) {
    std::vector<BYTE> bytes = SelfRelativeBytes(model);
    // A LocalAlloc block, so the caller releases it with LocalFree; size is written only when
    // requested.
    void* sd = LocalAlloc(LMEM_FIXED, bytes.size());
    if (!sd) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(sd, bytes.data(), bytes.size());
    if (size) *size = static_cast<DWORD>(bytes.size());
    return sd;
}

}  // namespace hl::sec
