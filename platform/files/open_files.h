// The files this process holds open, by identity (device and inode), so that a file opened with
// FILE_FLAG_DELETE_ON_CLOSE goes when the last handle on it closes, whichever handle that is.
#pragma once

#include <sys/types.h>

#include <string>

namespace hl {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileIdentity& o) const {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};

void NoteFileOpened(const FileIdentity& id);
// Marks the file for removal: `folderFd` (taken over) is the folder holding it and `name` its name
// there, so a later rename of the folder does not lose it, and a different file put in its place
// is left alone.
void MarkDeleteOnClose(const FileIdentity& id, int folderFd, const std::string& name);
// The last close of a marked file removes it.
void NoteFileClosed(const FileIdentity& id);

}  // namespace hl
