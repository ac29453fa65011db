// Where a named pipe lives on the machine: "\\.\pipe\NAME" is a socket file in the runtime
// folder's pipe directory, named after a digest of the normalised name so that any name fits a
// socket address and names that Windows treats as one reach one socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "win32/types.h"

namespace hl::pipe {

// The name as Windows compares it: the part after "\\.\pipe\", upper-cased, trailing blanks and
// dots dropped. False for anything else, or when nothing is left (ERROR_INVALID_NAME).
bool NormalisePipeName(const char16_t* name, std::u16string* normalised);

// The socket file's name in the pipe directory; its lock file adds ".lock".
std::string SocketFileName(const std::u16string& normalised);

// The pipe directory, held open so that socket addresses can go through it when the full path
// would not fit a socket address (a long HEARTHLINE_ROOT).
class PipeDirectory {
public:
    PipeDirectory() = default;
    ~PipeDirectory();
    PipeDirectory(const PipeDirectory&) = delete;
    PipeDirectory& operator=(const PipeDirectory&) = delete;

    // Opens the directory, making it first when `create` (owned by the process's user, mode 0755:
    // only that user makes pipes; others reach the sockets it gives them). ERROR_SUCCESS or the error.
    DWORD Open(bool create);
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The address of `file` in the directory; false (ERROR_FILENAME_EXCED_RANGE) when even the
    // short form does not fit.
    bool Address(const std::string& file, sockaddr_un* address, socklen_t* length) const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace hl::pipe
