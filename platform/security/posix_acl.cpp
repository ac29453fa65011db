/*
 * Converts between libacl's acl_t and the PosixAcl value type, reaching a file's ACLs through its
 * /proc/self/fd path so only an open descriptor is needed. Reads fold the mask into the
 * group-class entries so each value is what the entry really grants. Writes build a fresh ACL and
 * add a mask, computed from the group class, only when there are named entries. Where the file
 * system reports EOPNOTSUPP, reads fall back to the mode bits and minimal writes become a chmod.
 */
#include "security/posix_acl.h"

#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace hl::sec {

namespace {

// libacl reaches a descriptor's default ACL only through a path; the /proc link names the open
// file itself (also an O_PATH one), so no name is looked up again and no link followed.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

unsigned PermsOf(acl_entry_t e) {
    acl_permset_t ps;
    if (acl_get_permset(e, &ps) != 0) return 0;
    // Maps libacl's permission set to the 4/2/1 bits; a permset that cannot be read counts as no
    // permissions.
    return (acl_get_perm(ps, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(ps, ACL_WRITE) == 1 ? 2u : 0u) |
           (acl_get_perm(ps, ACL_EXECUTE) == 1 ? 1u : 0u);
}

PosixAcl FromAcl(acl_t acl) {
    PosixAcl out;
    // Starts at 7 so that without a mask entry nothing is cut; e.g. user 1000 with rw (6) under a
    // mask of r (4) reads back as 4.
    unsigned mask = 7;
    bool hasMask = false;
    acl_entry_t e;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(e, &tag) != 0) continue;
        unsigned perms = PermsOf(e);
        switch (tag) {
            case ACL_USER_OBJ: out.userObj = perms; break;
            case ACL_GROUP_OBJ: out.groupObj = perms; break;
            case ACL_OTHER: out.other = perms; break;
            case ACL_MASK:
                mask = perms;
                hasMask = true;
                break;
            case ACL_USER: {
                auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
                // A null qualifier drops the entry; a second entry for the same id overwrites the
                // first in the map.
                if (q) out.users[*q] = perms;
                acl_free(q);
                break;
            }
            case ACL_GROUP: {
                auto* q = static_cast<gid_t*>(acl_get_qualifier(e));
                if (q) out.groups[*q] = perms;
                acl_free(q);
                break;
            }
            default: break;
        }
    }
    if (hasMask) {
        out.groupObj &= mask;
        for (auto& [id, p] : out.users) p &= mask;
        for (auto& [id, p] : out.groups) p &= mask;
    }
    return out;
}

bool AddEntry(acl_t* acl, acl_tag_t tag, const void* qualifier, unsigned perms) {
    acl_entry_t e;
    acl_permset_t ps;
    if (acl_create_entry(acl, &e) != 0 || acl_set_tag_type(e, tag) != 0) return false;
    if (qualifier && acl_set_qualifier(e, qualifier) != 0) return false;
    if (acl_get_permset(e, &ps) != 0 || acl_clear_perms(ps) != 0) return false;
    if ((perms & 4) && acl_add_perm(ps, ACL_READ) != 0) return false;
    if ((perms & 2) && acl_add_perm(ps, ACL_WRITE) != 0) return false;
    if ((perms & 1) && acl_add_perm(ps, ACL_EXECUTE) != 0) return false;
    return acl_set_permset(e, ps) == 0;
}

acl_t ToAcl(const PosixAcl& in) {
    // Room for user_obj, group_obj, other and mask, plus one per named entry.
    acl_t acl = acl_init(static_cast<int>(4 + in.users.size() + in.groups.size()));
    if (!acl) return nullptr;
    bool ok = AddEntry(&acl, ACL_USER_OBJ, nullptr, in.userObj) && AddEntry(&acl, ACL_GROUP_OBJ, nullptr, in.groupObj) &&
              AddEntry(&acl, ACL_OTHER, nullptr, in.other);
    for (const auto& [uid, p] : in.users) ok = ok && AddEntry(&acl, ACL_USER, &uid, p);
    for (const auto& [gid, p] : in.groups) ok = ok && AddEntry(&acl, ACL_GROUP, &gid, p);
    // The mask is the union of the group class; e.g. groupObj 4, a user with 6 and a group with 1
    // give a mask of 7.
    if (ok && in.HasNamedEntries()) ok = AddEntry(&acl, ACL_MASK, nullptr, in.Mask());
    if (!ok) {
        // errno is kept across acl_free so callers see the code of the call that failed.
        int saved = errno;
        acl_free(acl);
        errno = saved;
        return nullptr;
    }
    return acl;
}

bool Write(int fd, acl_type_t type, const PosixAcl& in) {
    acl_t acl = ToAcl(in);
    if (!acl) return false;
    int rc = acl_set_file(FdPath(fd).c_str(), type, acl);
    // WriteAccessAcl tests this errno for EOPNOTSUPP, so acl_free must not change it.
    int saved = errno;
    acl_free(acl);
    errno = saved;
    return rc == 0;
}

}  // namespace

unsigned PosixAcl::Mask() const {
    unsigned m = groupObj;
    for (const auto& [id, p] : users) m |= p;
    for (const auto& [id, p] : groups) m |= p;
    return m;
}

bool ReadAccessAcl(int fd, PosixAcl* out) {
    acl_t acl = acl_get_file(FdPath(fd).c_str(), ACL_TYPE_ACCESS);
    if (!acl) {
        // Only a file system without ACL support falls back to the mode; any other error fails
        // with errno set.
        if (errno != EOPNOTSUPP) return false;
        struct stat st;
        if (fstat(fd, &st) != 0) return false;
        acl = acl_from_mode(st.st_mode);
        if (!acl) return false;
    }
    *out = FromAcl(acl);
    acl_free(acl);
    return true;
}

bool ReadDefaultAcl(int fd, PosixAcl* out, bool* present) {
    *present = false;
    acl_t acl = acl_get_file(FdPath(fd).c_str(), ACL_TYPE_DEFAULT);
    // A file system without ACLs reads as success with no default ACL.
    if (!acl) return errno == EOPNOTSUPP;
    acl_entry_t e;
    // A default ACL with no entries counts as absent.
    if (acl_get_entry(acl, ACL_FIRST_ENTRY, &e) == 1) {
        *out = FromAcl(acl);
        *present = true;
    }
    acl_free(acl);
    return true;
}

bool WriteAccessAcl(int fd, const PosixAcl& acl) {
    if (Write(fd, ACL_TYPE_ACCESS, acl)) return true;
    // The mode holds only the three minimal entries, so an ACL with named entries has no fallback.
    if (errno != EOPNOTSUPP || acl.HasNamedEntries()) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Keeps the setuid, setgid and sticky bits; e.g. userObj 6, groupObj 4, other 4 give 0644 plus
    // those bits.
    mode_t mode = (st.st_mode & 07000) | (acl.userObj << 6) | (acl.groupObj << 3) | acl.other;
    return chmod(FdPath(fd).c_str(), mode) == 0;
}

bool WriteDefaultAcl(int fd, const PosixAcl& acl) { return Write(fd, ACL_TYPE_DEFAULT, acl); }

bool RemoveDefaultAcl(int fd) {
    if (acl_delete_def_file(FdPath(fd).c_str()) == 0) return true;
    // ENODATA and EOPNOTSUPP count as success, the same as a removal that worked.
    return errno == EOPNOTSUPP || errno == ENODATA;
}

}  // namespace hl::sec
