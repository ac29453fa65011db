// POSIX ACLs (libacl) of an open file, as plain values.
#pragma once

#include <sys/types.h>

#include <map>

namespace hl::sec {

// Permission bits of one entry: 4 read, 2 write, 1 execute (search on a folder).
struct PosixAcl {
    unsigned userObj = 0;
    unsigned groupObj = 0;
    unsigned other = 0;
    std::map<uid_t, unsigned> users;
    std::map<gid_t, unsigned> groups;

    bool HasNamedEntries() const { return !users.empty() || !groups.empty(); }
    // The ACL_MASK entry: the union of the group class.
    unsigned Mask() const;
};

// The access ACL of the open file (the mode's when it has none); the group class is read through
// the mask, so the values are what each entry really grants. False with errno set.
bool ReadAccessAcl(int fd, PosixAcl* out);
// The default ACL of an open folder; *present is false when it has none.
bool ReadDefaultAcl(int fd, PosixAcl* out, bool* present);
// Writes the access ACL (with a mask when there are named entries); on a file system without ACLs a
// minimal ACL is written as the mode and one with named entries fails with EOPNOTSUPP.
bool WriteAccessAcl(int fd, const PosixAcl& acl);
bool WriteDefaultAcl(int fd, const PosixAcl& acl);
bool RemoveDefaultAcl(int fd);

}  // namespace hl::sec
