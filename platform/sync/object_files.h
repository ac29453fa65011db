// Named mutexes and sections are files in one folder of the runtime folder,
// "<root>/run/hearthline/objects". Nothing of them is mapped as shared process state: a mutex is a
// lock on its file, a section's file is mapped only when no other user may write or truncate it.
//
// The folder and every folder above it (below the machine-state root) belong to root and no group
// or other user may write them; a root process checks that on every open and refuses anything else,
// so only root ever makes a name there, and what root opens there is root's own file. Other users
// open the files root made, as far as each file's mode lets them.
//
// An object lives while some handle to it is open, in any process. Each open file description
// holds a shared lock on the presence byte; a file nobody holds so is what is left of an object
// whose last handle closed, and counts as absent. The guard byte is held, briefly, while an opener
// decides whether it makes a new object. Waits for either are bounded: another user who holds a
// byte of a file they may write costs an opener at most that bound, never a hang.
#pragma once

#include <sys/types.h>

#include "win32/types.h"

namespace hl {

constexpr off_t kObjectGuardByte = 0;
constexpr off_t kObjectPresenceByte = 1;

enum class ObjectDisposition { CreateOrOpen, OpenExisting };

struct ObjectFileRequest {
    char kind;                      // 'm' mutex, 's' section
    const WCHAR* name;              // with or without its namespace prefix
    ObjectDisposition disposition;
    bool write;                     // opened for writing; else for reading, which is all a wait needs
    mode_t mode;                    // of a new file, exactly (the umask does not narrow it)
    // A root process refuses a file that group or others may write (what it will map).
    bool rootOnlyWrites;
    // Runs on a new object's file (or one whose last handle closed) before anyone can see it.
    void (*initialise)(int fd, void* context);
    void* context;
};

struct ObjectFile {
    int fd = -1;
    bool existed = false;  // another handle to the object was open
};

// Opens the named object's file. ERROR_SUCCESS, or: ERROR_FILE_NOT_FOUND (2) for a missing object
// that is only to be opened; ERROR_ACCESS_DENIED (5) when the file's mode refuses the access, when
// a user other than root would make a new name, and when root finds the folder chain or the file
// not root's alone; ERROR_INVALID_HANDLE (6) for an entry that is not a regular file; name errors.
DWORD OpenObjectFile(const ObjectFileRequest& request, ObjectFile* out);

}  // namespace hl
