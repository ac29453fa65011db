/*
 * Reads and writes a file's owner, group, mode and POSIX ACLs through a descriptor from
 * OpenForSecurity, translating them to and from the descriptor model. Applying changes ownership
 * before the DACL, because SetDacl translates the DACL against the owner and group it stats at
 * that moment. Reading builds a DACL from the access and default ACLs and the sticky bit. Each
 * path stats first and refuses a symbolic link, and failures return false with a Win32 code in
 * *error.
 */
#include "security/file_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/file_errors.h"
#include "files/native_path.h"
#include "hl/errno_map.h"
#include "hl/security_apply.h"
#include "security/file_permissions.h"
#include "security/posix_acl.h"

namespace hl::sec {

namespace {

bool Fail(DWORD* error, DWORD code) {
    *error = code;
    return false;
}

// Call this straight after the failing call, before errno can be overwritten.
bool FailErrno(DWORD* error) { return Fail(error, Win32ErrorFromErrno(errno)); }

// Administrators may own files on Windows; root is who they are here.
bool OwnerUid(const SidBytes& sid, uid_t* uid) {
    // A user SID is tried first; a group SID passes only when its id is 0, and any other group SID
    // is refused as an owner.
    uint32_t id;
    if (UidOfSid(sid.data(), &id) || (GidOfSid(sid.data(), &id) && id == 0)) {
        *uid = id;
        return true;
    }
    return false;
}

// LocalSystem's primary group is root's.
bool GroupGid(const SidBytes& sid, gid_t* gid) {
    uint32_t id;
    // A user SID passes as a group only when its id is 0.
    if (GidOfSid(sid.data(), &id) || (UidOfSid(sid.data(), &id) && id == 0)) {
        *gid = id;
        return true;
    }
    return false;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool StatFd(int fd, struct stat* st, DWORD* error) {
    if (fstat(fd, st) != 0) return FailErrno(error);
    // A link has no permissions of its own on Linux, and following it is what whoever planted it
    // wants: its security is never set or read through it.
    if (S_ISLNK(st->st_mode)) return Fail(error, ERROR_ACCESS_DENIED);
    return true;
}

bool SetOwnership(int fd, const struct stat& before, uid_t uid, gid_t gid, bool keepGrants, DWORD* error) {
    PosixAcl acl;
    // Read before the chown, while the entries still describe the old owner and group.
    if (keepGrants && !ReadAccessAcl(fd, &acl)) return FailErrno(error);
    // AT_EMPTY_PATH makes the call act on the descriptor's own file, which works for an O_PATH
    // descriptor.
    if (fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0) return FailErrno(error);
    // When the DACL is set as well, SetDacl rewrites the ACL afterwards, so nothing is carried
    // over.
    if (!keepGrants) return true;
    RebaseOwner(&acl, before.st_uid, uid);
    RebaseGroup(&acl, before.st_gid, gid);
    return WriteAccessAcl(fd, acl) || FailErrno(error);
}

bool SetDacl(int fd, bool isDirectory, const DescriptorModel& model, SECURITY_INFORMATION what, DWORD* error) {
    struct stat st;
    if (!StatFd(fd, &st, error)) return false;
    FilePermissions perms = PermissionsForDacl(model.dacl, isDirectory, st.st_uid, st.st_gid);
    if (!WriteAccessAcl(fd, perms.access)) return FailErrno(error);

    if (isDirectory) {
        // An explicit PROTECTED or UNPROTECTED flag overrides the descriptor's control bit;
        // UNPROTECTED wins if both are set.
        bool isProtected = (model.control & SE_DACL_PROTECTED) != 0;
        if (what & PROTECTED_DACL_SECURITY_INFORMATION) isProtected = true;
        if (what & UNPROTECTED_DACL_SECURITY_INFORMATION) isProtected = false;
        if (perms.inheritable) {
            PosixAcl inherited;
            bool present = false;
            // Unprotected: the existing default ACL's entries are merged in and kept. Protected:
            // there is no read, present stays false, and the new entries replace the old.
            if (!isProtected && !ReadDefaultAcl(fd, &inherited, &present)) return FailErrno(error);
            if (present) MergeInto(&perms.inheritable.value(), inherited);
            if (!WriteDefaultAcl(fd, *perms.inheritable)) return FailErrno(error);
        } else if (isProtected && !RemoveDefaultAcl(fd)) {
            return FailErrno(error);
        }
    }

    // Writing the access ACL can change the mode bits, so the earlier stat is stale.
    if (fstat(fd, &st) != 0) return FailErrno(error);
    // Every bit but sticky is kept, and sticky comes from the DACL. For example, mode 01755 with
    // no sticky wanted gives 0755 and a chmod, while 0755 gives 0755 and no call.
    mode_t wanted = (st.st_mode & 07777 & ~S_ISVTX) | (perms.sticky ? S_ISVTX : 0);
    // fchmod refuses an O_PATH descriptor, so the change goes through its /proc link.
    if (wanted != (st.st_mode & 07777) && chmod(FdPath(fd).c_str(), wanted) != 0) return FailErrno(error);
    return true;
}

}  // namespace

bool ApplyDescriptorModel(int fd, bool isDirectory, const DescriptorModel& model, SECURITY_INFORMATION what,
                          DWORD* error) {
    *error = ERROR_SUCCESS;
    struct stat st;
    if (!StatFd(fd, &st, error)) return false;
    // Parts the descriptor does not carry are left as they are, as a creation call leaves them.
    const bool setOwner = (what & OWNER_SECURITY_INFORMATION) && model.owner;
    const bool setGroup = (what & GROUP_SECURITY_INFORMATION) && model.group;
    const bool setDacl = (what & DACL_SECURITY_INFORMATION) && model.daclPresent;
    // The ids start as the current ones, so setting only one of owner and group keeps the other.
    uid_t uid = st.st_uid;
    gid_t gid = st.st_gid;
    if (setOwner && !OwnerUid(*model.owner, &uid)) return Fail(error, ERROR_INVALID_OWNER);
    if (setGroup && !GroupGid(*model.group, &gid)) return Fail(error, ERROR_INVALID_PRIMARY_GROUP);
    if ((setOwner || setGroup) && !SetOwnership(fd, st, uid, gid, !setDacl, error)) return false;
    if (setDacl && !SetDacl(fd, isDirectory, model, what, error)) return false;
    return true;
}

bool ReadFileDescriptorModel(int fd, SECURITY_INFORMATION what, DescriptorModel* out, DWORD* error) {
    struct stat st;
    if (!StatFd(fd, &st, error)) return false;
    // Filled locally and moved out only on success, so *out is untouched on failure.
    DescriptorModel m;
    if (what & OWNER_SECURITY_INFORMATION) m.owner = SidOfUid(st.st_uid);
    if (what & GROUP_SECURITY_INFORMATION) m.group = SidOfGid(st.st_gid);
    if (what & DACL_SECURITY_INFORMATION) {
        const bool isDirectory = S_ISDIR(st.st_mode);
        PosixAcl access, inheritable;
        bool hasDefault = false;
        if (!ReadAccessAcl(fd, &access)) return FailErrno(error);
        if (isDirectory && !ReadDefaultAcl(fd, &inheritable, &hasDefault)) return FailErrno(error);
        m.daclPresent = true;
        // A file, or a folder without a default ACL, passes no default ACL.
        m.dacl = DaclForPermissions(access, hasDefault ? &inheritable : nullptr, isDirectory,
                                    (st.st_mode & S_ISVTX) != 0, st.st_uid, st.st_gid);
    }
    *out = std::move(m);
    return true;
}

int OpenForSecurity(LPCWSTR path, DWORD* error) {
    std::string native;
    if (!NativePath(path, &native, error)) return -1;
    // A trailing "/" would make the kernel follow a final link despite O_NOFOLLOW.
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    int fd = open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) *error = PathErrorFromErrno(errno, native);
    return fd;
}

}  // namespace hl::sec

namespace hl {

bool ApplySecurityDescriptor(int fd, bool isDirectory, PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION what,
                             DWORD* error) {
    sec::DescriptorModel model;
    if (!sec::ReadDescriptor(sd, &model, error)) return false;
    return sec::ApplyDescriptorModel(fd, isDirectory, model, what, error);
}

bool DescriptorGrantsEveryone(PSECURITY_DESCRIPTOR sd) {
    sec::DescriptorModel model;
    DWORD error;
    if (!sd || !sec::ReadDescriptor(sd, &model, &error) || !model.daclPresent) return false;
    // A present but null DACL counts as granting everyone.
    if (!model.dacl) return true;
    for (const sec::AceModel& ace : model.dacl->aces) {
        // Only an allow entry that applies to the object itself counts; inherit-only entries reach
        // only children.
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE && !(ace.flags & INHERIT_ONLY_ACE) && sec::IsOthersSid(ace.sid.data()))
            return true;
    }
    return false;
}

}  // namespace hl
