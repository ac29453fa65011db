// SetEntriesInAclW and GetExplicitEntriesFromAclW: ACLs as lists of trustees and their access.
#include <unistd.h>

#include <cstring>

#include "security/accounts.h"
#include "security/descriptor_model.h"

using namespace hl::sec;

namespace {

// Resolves a trustee to SID bytes and returns a Win32 error code. Multiple trustees are refused. A
// SID form is checked and copied. A name form is "CURRENT_USER", meaning the effective uid's SID,
// or else an account name looked up with AccountByName. Every other form gives
// ERROR_INVALID_PARAMETER.
DWORD TrusteeSid(const TRUSTEE_W& trustee, SidBytes* out) {
    if (trustee.pMultipleTrustee || trustee.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE)
        return ERROR_INVALID_PARAMETER;
    if (trustee.TrusteeForm == TRUSTEE_IS_SID) {
        if (!SidIsValid(trustee.ptstrName)) return ERROR_INVALID_SID;
        *out = SidCopy(trustee.ptstrName);
        return ERROR_SUCCESS;
    }
    if (trustee.TrusteeForm == TRUSTEE_IS_NAME && trustee.ptstrName) {
        std::u16string_view name = trustee.ptstrName;
        if (name == u"CURRENT_USER") {
            *out = SidOfUid(geteuid());
            return ERROR_SUCCESS;
        }
        Account account;
        if (!AccountByName(name, &account)) return ERROR_NONE_MAPPED;
        *out = account.sid;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

bool IsExplicit(const AceModel& ace) { return !(ace.flags & INHERITED_ACE); }

// Drops the SID's explicit allow and audit ACEs, and also its deny ACEs unless allowsOnly is set.
// REVOKE_ACCESS therefore keeps denials while SET_ACCESS removes them. Inherited ACEs and other
// ACE types are always kept.
void RemoveExplicit(std::vector<AceModel>* aces, const SidBytes& sid, bool allowsOnly) {
    std::erase_if(*aces, [&](const AceModel& ace) {
        if (!IsExplicit(ace) || ace.sid != sid) return false;
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == SYSTEM_AUDIT_ACE_TYPE) return true;
        return !allowsOnly && ace.type == ACCESS_DENIED_ACE_TYPE;
    });
}

// Adds rights to the trustee's ACE of the same kind and inheritance, or a new ACE.
void AddOrMerge(std::vector<AceModel>* aces, AceModel ace) {
    // A match needs the same type, the same flags and the same SID among explicit ACEs. Granting
    // READ and then WRITE to one SID with the same inheritance gives a single ACE with READ|WRITE.
    // Different inheritance gives two ACEs.
    for (AceModel& existing : *aces) {
        if (IsExplicit(existing) && existing.type == ace.type && existing.flags == ace.flags &&
            existing.sid == ace.sid) {
            existing.mask |= ace.mask;
            return;
        }
    }
    aces->push_back(std::move(ace));
}

}  // namespace

DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl) {
    // A nonzero count with a null list is refused. A zero count with a null list just rewrites
    // OldAcl in canonical order.
    if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
    AclModel acl;
    // A null OldAcl starts from an empty model.
    if (OldAcl && !ReadAcl(OldAcl, &acl)) return ERROR_INVALID_ACL;
    // The ACEs move out of the model, but acl.revision stays readable and is used for the new ACL.
    std::vector<AceModel> aces = std::move(acl.aces);

    for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& entry = pListOfExplicitEntries[i];
        if (entry.grfAccessMode == NOT_USED_ACCESS) continue;
        SidBytes sid;
        // The first trustee that fails ends the whole call with its error, and *NewAcl is left
        // unset.
        if (DWORD error = TrusteeSid(entry.Trustee, &sid)) return error;
        AceModel ace;
        // Only the inheritance bits are kept, and INHERITED_ACE is cleared, so every entry added
        // here counts as explicit.
        ace.flags = static_cast<BYTE>(entry.grfInheritance & VALID_INHERIT_FLAGS & ~INHERITED_ACE);
        ace.mask = entry.grfAccessPermissions;
        ace.sid = sid;
        switch (entry.grfAccessMode) {
            case GRANT_ACCESS:
                ace.type = ACCESS_ALLOWED_ACE_TYPE;
                AddOrMerge(&aces, std::move(ace));
                break;
            case SET_ACCESS:
                // The SID's explicit allow, deny and audit ACEs all go. The new allow ACE is then
                // appended without merging.
                RemoveExplicit(&aces, sid, false);
                ace.type = ACCESS_ALLOWED_ACE_TYPE;
                aces.push_back(std::move(ace));
                break;
            case DENY_ACCESS:
                ace.type = ACCESS_DENIED_ACE_TYPE;
                AddOrMerge(&aces, std::move(ace));
                break;
            case REVOKE_ACCESS: RemoveExplicit(&aces, sid, true); break;
            case SET_AUDIT_SUCCESS:
            case SET_AUDIT_FAILURE:
                ace.type = SYSTEM_AUDIT_ACE_TYPE;
                // The audit flag is part of the flags AddOrMerge compares, so success and failure
                // audits for the same SID stay as separate ACEs.
                ace.flags |= entry.grfAccessMode == SET_AUDIT_SUCCESS ? SUCCESSFUL_ACCESS_ACE_FLAG
                                                                      : FAILED_ACCESS_ACE_FLAG;
                AddOrMerge(&aces, std::move(ace));
                break;
            // An unknown access mode fails the call, and no ACL is returned.
            default: return ERROR_INVALID_PARAMETER;
        }
    }

    // Windows' canonical order: explicit denials, other explicit entries, inherited entries.
    AclModel out;
    out.revision = acl.revision;
    // Each pass keeps the order the ACEs had within its group. For example, [allow A, inherited X,
    // deny B] becomes [deny B, allow A, inherited X]. Audit ACEs fall among the explicit non-deny
    // ones.
    for (const AceModel& ace : aces)
        if (IsExplicit(ace) && ace.type == ACCESS_DENIED_ACE_TYPE) out.aces.push_back(ace);
    for (const AceModel& ace : aces)
        if (IsExplicit(ace) && ace.type != ACCESS_DENIED_ACE_TYPE) out.aces.push_back(ace);
    for (const AceModel& ace : aces)
        if (!IsExplicit(ace)) out.aces.push_back(ace);
    // The size is checked on the model before any memory is allocated.
    if (AclByteSize(out) > kMaxAclSize) return ERROR_INVALID_PARAMETER;

    std::vector<BYTE> bytes = AclBytes(out);
    // The caller frees the new ACL with LocalFree.
    void* block = LocalAlloc(LMEM_FIXED, bytes.size());
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, bytes.data(), bytes.size());
    *NewAcl = static_cast<PACL>(block);
    return ERROR_SUCCESS;
}

DWORD GetExplicitEntriesFromAclW(PACL pacl, PULONG pcCountOfExplicitEntries,
                                 PEXPLICIT_ACCESS_W* pListOfExplicitEntries) {
    if (!pacl || !pcCountOfExplicitEntries || !pListOfExplicitEntries) return ERROR_INVALID_PARAMETER;
    AclModel acl;
    if (!ReadAcl(pacl, &acl)) return ERROR_INVALID_ACL;
    std::vector<const AceModel*> entries;
    size_t sidBytes = 0;
    for (const AceModel& ace : acl.aces) {
        // Only explicit ACEs are listed. Those kept as raw bytes, mandatory labels and alarms are
        // skipped.
        if (!IsExplicit(ace) || !ace.raw.empty() || ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE ||
            ace.type == SYSTEM_ALARM_ACE_TYPE)
            continue;
        entries.push_back(&ace);
        sidBytes += ace.sid.size();
    }
    *pcCountOfExplicitEntries = static_cast<ULONG>(entries.size());
    *pListOfExplicitEntries = nullptr;
    // With nothing to list, the call succeeds with a count of 0 and a null list, and nothing is
    // allocated.
    if (entries.empty()) return ERROR_SUCCESS;

    // One block, the SIDs behind the list, so one LocalFree releases everything.
    const size_t listBytes = entries.size() * sizeof(EXPLICIT_ACCESS_W);
    // Layout: listBytes of EXPLICIT_ACCESS_W entries, then each listed SID packed one after
    // another. Zero-init clears every field that is not set below.
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, listBytes + sidBytes));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    auto* list = reinterpret_cast<EXPLICIT_ACCESS_W*>(block);
    BYTE* sids = block + listBytes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const AceModel& ace = *entries[i];
        EXPLICIT_ACCESS_W& e = list[i];
        e.grfAccessPermissions = ace.mask;
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE) e.grfAccessMode = GRANT_ACCESS;
        else if (ace.type == ACCESS_DENIED_ACE_TYPE) e.grfAccessMode = DENY_ACCESS;
        else e.grfAccessMode = (ace.flags & FAILED_ACCESS_ACE_FLAG) ? SET_AUDIT_FAILURE : SET_AUDIT_SUCCESS;
        // The audit flags are masked off here. Only the inheritance bits reach grfInheritance.
        e.grfInheritance = ace.flags & VALID_INHERIT_FLAGS;
        e.Trustee.pMultipleTrustee = nullptr;
        e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        std::memcpy(sids, ace.sid.data(), ace.sid.size());
        // The trustee's name pointer points at the SID copy inside the same block, so it stays
        // valid until that block is freed.
        e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids);
        sids += ace.sid.size();
    }
    *pListOfExplicitEntries = list;
    return ERROR_SUCCESS;
}
