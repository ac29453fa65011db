// How a DACL reads on a Linux file, and how a file's permissions read as a DACL.
#pragma once

#include <optional>

#include "security/descriptor_model.h"
#include "security/posix_acl.h"

namespace hl::sec {

// rwx bits (4 2 1) for a Windows access mask on a file or folder.
unsigned BitsForMask(DWORD mask, bool isDirectory);
// The Windows access mask that rwx bits stand for; `sticky` marks a folder whose entries only
// their owners may delete.
DWORD MaskForBits(unsigned bits, bool isDirectory, bool sticky);

struct FilePermissions {
    PosixAcl access;
    bool sticky = false;
    // For folders: the default ACL its inheritable entries make, if any.
    std::optional<PosixAcl> inheritable;
};

// The permissions a DACL gives a file owned by ownerUid and group groupGid. A null DACL (nullopt)
// opens it to everyone.
FilePermissions PermissionsForDacl(const std::optional<AclModel>& dacl, bool isDirectory, uid_t ownerUid,
                                   gid_t groupGid);
// Merges b into a entry by entry (the union of both grants).
void MergeInto(PosixAcl* a, const PosixAcl& b);

// The DACL a file's permissions read as: owner, named users, group, named groups and Everyone for
// the access ACL; CREATOR OWNER, CREATOR GROUP, named entries and Everyone as inherit-only entries
// for a folder's default ACL.
AclModel DaclForPermissions(const PosixAcl& access, const PosixAcl* inheritable, bool isDirectory, bool sticky,
                            uid_t ownerUid, gid_t groupGid);

// Keeps everyone's grants when a file changes owner or group: the new owner takes its named entry
// (or what "other" grants), the old owner keeps its bits as a named entry; likewise for the group.
void RebaseOwner(PosixAcl* acl, uid_t oldUid, uid_t newUid);
void RebaseGroup(PosixAcl* acl, gid_t oldGid, gid_t newGid);

}  // namespace hl::sec
