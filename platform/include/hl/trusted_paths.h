// Folders and files that root trusts. Root runs scripts from folders and reads keys from files whose
// names any user can look up; a name that another user can replace (through a folder they may write
// to, or a symbolic link on the way) would make root run or read what that user chose. These calls
// walk a path from "/" one folder at a time through descriptors, never following a link, and accept
// it only when no one but root can change what it leads to; the caller then uses the descriptor it
// was given (through *heldPath), so a name changed after the check changes nothing.
//
// Root's alone means: owned by root (uid 0), and no user or group may write to it but root and root's
// group (gid 0, Administrators), whether through the mode or an ACL entry. A folder above the last one
// may also let others add entries when its sticky bit keeps them from renaming or removing what they
// do not own (as /tmp does), since what follows it must itself be root's.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// Opens the folder `path` (absolute) names, as one that root may write into or run from. With
// `create`, what is missing is made on the way: the folders above the last one root's own with mode
// 0755, the last one with lastFolder's descriptor (0755 without one), each made no wider than it ends
// up. Returns a handle holding the folder until CloseHandle and sets *heldPath to a path that reaches
// the folder through the held descriptor (entries are named *heldPath + "/" + name); the last error is
// ERROR_ALREADY_EXISTS when the last folder was there already, else 0.
// Failure returns null with the last error: ERROR_ACCESS_DENIED for a folder on the way that is not
// root's alone or is a symbolic link; ERROR_DIRECTORY when the last name is not a folder,
// ERROR_PATH_NOT_FOUND when one above it is not; without `create`, 2 or 3 for a missing name;
// ERROR_BAD_PATHNAME for a relative path; or the error of making a folder.
HANDLE OpenTrustedFolder(LPCWSTR path, const SECURITY_ATTRIBUTES* lastFolder, BOOL create, std::u16string* heldPath);

// Opens for reading a file that root takes secrets or settings from. It must lie in a folder that
// OpenTrustedFolder accepts and be a regular file owned by root, with one link, that no group or
// other user may read or write; anything else (a link, a FIFO, a folder, a store another user made or
// could read) gives ERROR_ACCESS_DENIED without the file being opened for reading. A missing file
// gives ERROR_FILE_NOT_FOUND, a missing folder ERROR_PATH_NOT_FOUND.
HANDLE OpenRootOnlyFile(LPCWSTR path);

}  // namespace hl
