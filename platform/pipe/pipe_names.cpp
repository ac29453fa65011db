#include "pipe/pipe_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/ensure_folder.h"
#include "files/wildcard.h"
#include "hl/errno_map.h"
#include "hl/root.h"
#include "hl/sha256.h"
#include "hl/strings.h"
#include "hl/token.h"
#include "win32/core.h"

namespace hl::pipe {

namespace {

constexpr char kPipeDirectory[] = "/run/hearthline/pipe";
// Pipe servers are the agent's (root); clients of other users connect through a socket file whose
// own mode and owner let them in, which needs search on the directory, never write. So nobody else
// can fill the runtime tmpfs through it or take a pipe's name before the agent makes the pipe.
constexpr mode_t kPipeDirectoryMode = 0755;

bool IsPrefix(const char16_t* name) {
    static constexpr char16_t kPrefix[] = u"\\\\.\\PIPE\\";
    for (size_t i = 0; kPrefix[i]; ++i)
        if (!name[i] || UpcaseForNames(name[i]) != kPrefix[i]) return false;
    return true;
}

}  // namespace

bool NormalisePipeName(const char16_t* name, std::u16string* normalised) {
    if (!name || !IsPrefix(name)) return false;
    std::u16string rest(name + 9);
    while (!rest.empty() && (rest.back() == u' ' || rest.back() == u'.')) rest.pop_back();
    if (rest.empty()) return false;
    for (char16_t& c : rest) c = UpcaseForNames(c);
    *normalised = std::move(rest);
    return true;
}

std::string SocketFileName(const std::u16string& normalised) {
    const std::array<uint8_t, 32> digest = Sha256(Utf16ToUtf8(normalised));
    // 128 bits keep two names apart as surely as the whole digest would, in fewer characters.
    std::string out = "p";
    char hex[3];
    for (size_t i = 0; i < 16; ++i) {
        snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

PipeDirectory::~PipeDirectory() {
    if (fd_ >= 0) close(fd_);
}

DWORD PipeDirectory::Open(bool create) {
    path_ = RootedPath(kPipeDirectory);
    if (create && !EnsureFolder(path_, kPipeDirectoryMode)) return Win32ErrorFromErrno(errno);
    fd_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    if (!create) return ERROR_SUCCESS;
    // Pipes are only made in a directory of the process's own user that nobody else may write.
    // One left wider by an earlier version is narrowed here.
    struct stat st;
    if (fstat(fd_, &st) != 0) return Win32ErrorFromErrno(errno);
    if (st.st_uid != ProcessCredentials().uid) return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 07777) != kPipeDirectoryMode) {
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (chmod(self.c_str(), kPipeDirectoryMode) != 0) return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

bool PipeDirectory::Address(const std::string& file, sockaddr_un* address, socklen_t* length) const {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string path = path_ + "/" + file;
    if (path.size() >= sizeof address->sun_path) path = "/proc/self/fd/" + std::to_string(fd_) + "/" + file;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace hl::pipe
