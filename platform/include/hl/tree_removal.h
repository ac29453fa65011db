// Removing a folder tree without leaving it through a symbolic link. A walk by path looks every name
// up afresh, so a folder that another user swaps for a link between the listing and the descent would
// lead the walk, and what it deletes, out of the tree. A folder held open is entered through its
// descriptor instead, whatever its name points at by then.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// Holds the folder `path` names for a tree walk. The name must be a folder itself: a symbolic link
// (or a file) gives ERROR_DIRECTORY (267), as RemoveDirectoryW answers for one; a missing name 2 or 3.
// Returns a handle that keeps the folder held until CloseHandle, and sets *heldPath to a path that
// reaches the held folder itself, never by its name again: the file calls given *heldPath + "/" + name
// act on its entries, and a sub-folder is held the same way in turn.
HANDLE OpenFolderForTreeRemoval(LPCWSTR path, std::u16string* heldPath);

}  // namespace hl
