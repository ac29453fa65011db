// Security descriptors on Linux objects, for the other areas of the layer: the files area applies
// the descriptor of CreateFileW / CreateDirectoryW's security attributes, the sync area asks whether
// a named object's descriptor lets everyone in.
#pragma once

#include "win32/security.h"

namespace hl {

// Makes an open file or folder carry the parts of sd that `what` names (OWNER_, GROUP_, DACL_
// SECURITY_INFORMATION; SACL and label parts have no counterpart and are skipped):
// - owner: LocalSystem and Administrators become root, S-1-22-1-N uid N (ERROR_INVALID_OWNER else);
//   group: Administrators and LocalSystem become gid 0, S-1-22-2-N gid N (ERROR_INVALID_PRIMARY_GROUP);
// - DACL: allow entries become the mode and POSIX ACL entries (LocalSystem the root user, Administrators
//   the root group, Unix users and groups named entries, Users/Everyone/Authenticated Users "other",
//   whose rights every class also gets, as an Everyone entry reaches everyone on Windows); rights
//   map to rwx; deny entries take their bits away; on a folder the inheritable entries (OI, CI)
//   become the default ACL, merged into the one the folder has unless the DACL is protected (P);
//   a folder others may add to but not delete from (write without FILE_DELETE_CHILD) gets the
//   sticky bit, which is that rule on Linux. A present null DACL opens the object to everyone.
// fd may be an O_PATH descriptor; a symbolic link is refused (ERROR_ACCESS_DENIED). On failure
// *error holds the Win32 code and false is returned; the thread's last error is left alone.
bool ApplySecurityDescriptor(int fd, bool isDirectory, PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION what,
                             DWORD* error);

// True when sd lets everyone use an object: a present null DACL, or an allow entry that is not
// inherit-only for Everyone, Users or Authenticated Users. Null (default security) grants no one else.
bool DescriptorGrantsEveryone(PSECURITY_DESCRIPTOR sd);

}  // namespace hl
