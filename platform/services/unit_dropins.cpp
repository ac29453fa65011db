#include "services/unit_dropins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hl/errno_map.h"
#include "win32/errors.h"

namespace hl::svc {

namespace {

constexpr char kConfigFolder[] = "/etc/systemd/system";

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Root's alone: owned by root and writable by no group or other user.
bool RootsAlone(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The unit's drop-in folder, made when `create` is set; -1 with errno (EPERM for a folder that is
// not root's alone).
int OpenDropInFolder(const std::string& unit, bool create) {
    Fd config(open(kConfigFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (config.get() < 0) return -1;
    if (!RootsAlone(config.get())) {
        errno = EPERM;
        return -1;
    }
    const std::string folder = unit + ".d";
    if (create && mkdirat(config.get(), folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    int fd = openat(config.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !RootsAlone(fd)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

DWORD Failed(int err) { return err == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err); }

}  // namespace

DWORD WriteDropIn(const std::string& unit, const char* file, const std::string& text) {
    Fd folder(OpenDropInFolder(unit, true));
    if (folder.get() < 0) return Failed(errno);
    const std::string temporary = std::string(".") + file + ".new";
    unlinkat(folder.get(), temporary.c_str(), 0);
    Fd out(openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return Failed(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(out.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            unlinkat(folder.get(), temporary.c_str(), 0);
            return Failed(err);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(out.get()) != 0 || renameat(folder.get(), temporary.c_str(), folder.get(), file) != 0) {
        const int err = errno;
        unlinkat(folder.get(), temporary.c_str(), 0);
        return Failed(err);
    }
    return 0;
}

DWORD RemoveDropIn(const std::string& unit, const char* file) {
    Fd folder(OpenDropInFolder(unit, false));
    if (folder.get() < 0) return errno == ENOENT ? 0 : Failed(errno);
    if (unlinkat(folder.get(), file, 0) != 0 && errno != ENOENT) return Failed(errno);
    return 0;
}

bool HasDropIn(const std::string& unit, const char* file) {
    Fd folder(OpenDropInFolder(unit, false));
    struct stat st;
    return folder.get() >= 0 && fstatat(folder.get(), file, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace hl::svc
