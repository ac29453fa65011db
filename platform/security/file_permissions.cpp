#include "security/file_permissions.h"

#include <map>

#include "win32/files.h"

namespace hl::sec {

namespace {

constexpr unsigned kRead = 4, kWrite = 2, kExecute = 1;

DWORD MapGeneric(DWORD mask) {
    if (mask & GENERIC_ALL) mask |= FILE_ALL_ACCESS;
    if (mask & GENERIC_READ) mask |= FILE_GENERIC_READ;
    if (mask & GENERIC_WRITE) mask |= FILE_GENERIC_WRITE;
    if (mask & GENERIC_EXECUTE) mask |= FILE_GENERIC_EXECUTE;
    return mask & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

// Windows access masks gathered per principal, allow and deny apart.
struct Grants {
    DWORD allow = 0;
    DWORD deny = 0;
};

struct PrincipalGrants {
    Grants owner, group, others, creatorOwner, creatorGroup;
    std::map<uid_t, Grants> users;
    std::map<gid_t, Grants> groups;
};

void Record(PrincipalGrants* g, const AceModel& ace, bool inheritable, uid_t ownerUid, gid_t groupGid) {
    Grants* target = nullptr;
    uint32_t id;
    if (IsOthersSid(ace.sid.data())) {
        target = &g->others;
    } else if (inheritable && SidEquals(ace.sid, CreatorOwnerSid())) {
        target = &g->creatorOwner;
    } else if (inheritable && SidEquals(ace.sid, CreatorGroupSid())) {
        target = &g->creatorGroup;
    } else if (UidOfSid(ace.sid.data(), &id)) {
        target = !inheritable && id == ownerUid ? &g->owner : &g->users[id];
    } else if (GidOfSid(ace.sid.data(), &id)) {
        target = !inheritable && id == groupGid ? &g->group : &g->groups[id];
    }
    // Other SIDs (Power Users, labels, foreign domains) have no Linux counterpart and grant nothing.
    if (!target) return;
    DWORD mask = MapGeneric(ace.mask);
    if (ace.type == ACCESS_ALLOWED_ACE_TYPE) target->allow |= mask;
    else if (ace.type == ACCESS_DENIED_ACE_TYPE) target->deny |= mask;
}

// An Everyone entry reaches every principal on Windows; on Linux "other" only reaches those no
// other entry names, so its grant is added to each entry. Denials win, as in canonical order.
DWORD Effective(const Grants& g, const Grants& others) {
    return (g.allow | others.allow) & ~(g.deny | others.deny);
}

bool WritesWithoutDeleteChild(DWORD mask) {
    return (mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY)) && !(mask & FILE_DELETE_CHILD);
}

}  // namespace

unsigned BitsForMask(DWORD mask, bool isDirectory) {
    mask = MapGeneric(mask);
    unsigned bits = 0;
    if (mask & FILE_READ_DATA) bits |= kRead;
    if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= kWrite;
    if (isDirectory) {
        // Everyone may traverse folders on Windows (bypass traverse checking), and Linux needs
        // search permission to list or add to a folder at all.
        if (bits || (mask & FILE_TRAVERSE)) bits |= kExecute;
    } else if (mask & FILE_EXECUTE) {
        // Windows' modify grants (0x1201bf, 0x1201ff) carry FILE_EXECUTE along with write. On
        // Linux an x bit beside w lets whoever may change a file run it as a program, so a file
        // gets x from a grant that cannot write, or from full control, which could grant itself
        // x anyway (WRITE_DAC).
        const bool fullControl = (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        if (fullControl || !(bits & kWrite)) bits |= kExecute;
    }
    return bits;
}

DWORD MaskForBits(unsigned bits, bool isDirectory, bool sticky) {
    if ((bits & 7) == 7 && !(isDirectory && sticky)) return FILE_ALL_ACCESS;
    DWORD mask = 0;
    if (bits & kRead) mask |= FILE_GENERIC_READ;
    if (bits & kWrite) {
        mask |= FILE_GENERIC_WRITE;
        if (isDirectory && !sticky) mask |= FILE_DELETE_CHILD;
    }
    if (bits & kExecute) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

FilePermissions PermissionsForDacl(const std::optional<AclModel>& dacl, bool isDirectory, uid_t ownerUid,
                                   gid_t groupGid) {
    FilePermissions out;
    if (!dacl) {
        out.access.userObj = out.access.groupObj = out.access.other = 7;
        return out;
    }
    PrincipalGrants effective, inherited;
    bool anyInheritable = false;
    for (const AceModel& ace : dacl->aces) {
        if (!(ace.flags & INHERIT_ONLY_ACE)) Record(&effective, ace, false, ownerUid, groupGid);
        if (isDirectory && (ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))) {
            anyInheritable = true;
            Record(&inherited, ace, true, ownerUid, groupGid);
        }
    }

    const Grants& everyone = effective.others;
    out.access.userObj = BitsForMask(Effective(effective.owner, everyone), isDirectory);
    out.access.groupObj = BitsForMask(Effective(effective.group, everyone), isDirectory);
    out.access.other = BitsForMask(Effective(Grants{}, everyone), isDirectory);
    bool sticky = WritesWithoutDeleteChild(Effective(effective.group, everyone)) ||
                  WritesWithoutDeleteChild(Effective(Grants{}, everyone));
    for (const auto& [uid, g] : effective.users) {
        out.access.users[uid] = BitsForMask(Effective(g, everyone), isDirectory);
        sticky = sticky || WritesWithoutDeleteChild(Effective(g, everyone));
    }
    for (const auto& [gid, g] : effective.groups) {
        out.access.groups[gid] = BitsForMask(Effective(g, everyone), isDirectory);
        sticky = sticky || WritesWithoutDeleteChild(Effective(g, everyone));
    }
    out.sticky = isDirectory && sticky;

    if (anyInheritable) {
        // Inherited entries land on files and folders alike, so they are read as a folder's; a
        // file's creation mode drops the x a data file does not need.
        const Grants& all = inherited.others;
        PosixAcl d;
        d.groupObj = BitsForMask(Effective(inherited.creatorGroup, all), true);
        d.other = BitsForMask(Effective(Grants{}, all), true);
        unsigned named = 0;
        for (const auto& [uid, g] : inherited.users) named |= d.users[uid] = BitsForMask(Effective(g, all), true);
        for (const auto& [gid, g] : inherited.groups) d.groups[gid] = BitsForMask(Effective(g, all), true);
        // Who will own a new file is not known yet, and Linux checks an owner against the owner
        // entry alone: a user the folder grants access must keep it on the files it creates there.
        // (An owner may change its own file's mode anyway.)
        d.userObj = BitsForMask(Effective(inherited.creatorOwner, all), true) | named;
        out.inheritable = std::move(d);
    }
    return out;
}

void MergeInto(PosixAcl* a, const PosixAcl& b) {
    a->userObj |= b.userObj;
    a->groupObj |= b.groupObj;
    a->other |= b.other;
    for (const auto& [uid, p] : b.users) a->users[uid] |= p;
    for (const auto& [gid, p] : b.groups) a->groups[gid] |= p;
}

AclModel DaclForPermissions(const PosixAcl& access, const PosixAcl* inheritable, bool isDirectory, bool sticky,
                            uid_t ownerUid, gid_t groupGid) {
    AclModel acl;
    auto add = [&](const SidBytes& sid, unsigned bits, BYTE flags) {
        if (!bits) return;
        AceModel ace;
        ace.type = ACCESS_ALLOWED_ACE_TYPE;
        ace.flags = flags;
        ace.mask = MaskForBits(bits, isDirectory, sticky);
        ace.sid = sid;
        acl.aces.push_back(std::move(ace));
    };
    add(SidOfUid(ownerUid), access.userObj, 0);
    for (const auto& [uid, p] : access.users) add(SidOfUid(uid), p, 0);
    add(SidOfGid(groupGid), access.groupObj, 0);
    for (const auto& [gid, p] : access.groups) add(SidOfGid(gid), p, 0);
    add(EveryoneSid(), access.other, 0);
    if (inheritable) {
        const BYTE flags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
        add(CreatorOwnerSid(), inheritable->userObj, flags);
        for (const auto& [uid, p] : inheritable->users) add(SidOfUid(uid), p, flags);
        add(CreatorGroupSid(), inheritable->groupObj, flags);
        for (const auto& [gid, p] : inheritable->groups) add(SidOfGid(gid), p, flags);
        add(EveryoneSid(), inheritable->other, flags);
    }
    return acl;
}

void RebaseOwner(PosixAcl* acl, uid_t oldUid, uid_t newUid) {
    if (oldUid == newUid) return;
    unsigned oldBits = acl->userObj;
    auto it = acl->users.find(newUid);
    if (it != acl->users.end()) {
        acl->userObj = it->second;
        acl->users.erase(it);
    } else {
        acl->userObj = acl->other;
    }
    if (oldBits != acl->other && !acl->users.count(oldUid)) acl->users[oldUid] = oldBits;
}

void RebaseGroup(PosixAcl* acl, gid_t oldGid, gid_t newGid) {
    if (oldGid == newGid) return;
    unsigned oldBits = acl->groupObj;
    auto it = acl->groups.find(newGid);
    if (it != acl->groups.end()) {
        acl->groupObj = it->second;
        acl->groups.erase(it);
    } else {
        acl->groupObj = acl->other;
    }
    if (oldBits != acl->other && !acl->groups.count(oldGid)) acl->groups[oldGid] = oldBits;
}

}  // namespace hl::sec
