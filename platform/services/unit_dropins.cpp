/*
 * Writes, removes and checks drop-in files in a systemd unit's ".d" folder under
 * /etc/systemd/system, with results as Win32 codes. Each call opens the folder once through
 * WalkTrusted, holds it as a descriptor, and then names files only relative to that descriptor
 * with the *at calls. WriteDropIn fills a hidden temporary, syncs it and renames it over the
 * target, so readers see either the old file or the complete new one. RemoveDropIn counts a
 * missing folder or file as success, and HasDropIn counts only a regular file.
 */
#include "services/unit_dropins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/trusted_walk.h"
#include "hl/errno_map.h"
#include "hl/unique_fd.h"
#include "win32/errors.h"

namespace hl::svc {

namespace {

constexpr char kConfigFolder[] = "/etc/systemd/system";

// The unit's drop-in folder, made when `create` is set, held for work through its descriptor; -1 with
// *error (ERROR_ACCESS_DENIED for a folder on the way that is not root's alone).
int OpenDropInFolder(const std::string& unit, bool create, DWORD* error) {
    bool existed = true;
    // For unit "a.service" the walked path is /etc/systemd/system/a.service.d.
    return WalkTrusted(std::string(kConfigFolder) + "/" + unit + ".d", nullptr, create, &existed, error);
}

}  // namespace

DWORD WriteDropIn(const std::string& unit, const char* file, const std::string& text) {
    DWORD error = 0;
    UniqueFd folder(OpenDropInFolder(unit, true, &error));
    if (folder.get() < 0) return error;
    // For file "x.conf" the temporary is ".x.conf.new", kept in the same folder so the final
    // rename stays within one directory.
    const std::string temporary = std::string(".") + file + ".new";
    // Drops a temporary left by an earlier failed write, which would otherwise make O_EXCL below
    // fail with EEXIST.
    unlinkat(folder.get(), temporary.c_str(), 0);
    // O_EXCL and O_NOFOLLOW make sure a fresh regular file is created here rather than one already
    // at that name or a symlink being followed.
    UniqueFd out(openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return Win32ErrorFromErrno(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(out.get(), text.data() + done, text.size() - done);
        // An interrupted write is retried without advancing.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            // A failed write removes the partial temporary, so the existing drop-in keeps its old
            // content.
            unlinkat(folder.get(), temporary.c_str(), 0);
            return Win32ErrorFromErrno(err);
        }
        done += static_cast<size_t>(n);
    }
    // The data is synced before the rename so the final name never points at unwritten content,
    // and renameat replaces any existing drop-in in one step.
    if (fsync(out.get()) != 0 || renameat(folder.get(), temporary.c_str(), folder.get(), file) != 0) {
        const int err = errno;
        unlinkat(folder.get(), temporary.c_str(), 0);
        return Win32ErrorFromErrno(err);
    }
    return 0;
}

DWORD RemoveDropIn(const std::string& unit, const char* file) {
    DWORD error = 0;
    UniqueFd folder(OpenDropInFolder(unit, false, &error));
    // A missing folder means there is nothing to remove, which is success.
    if (folder.get() < 0) return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    if (unlinkat(folder.get(), file, 0) != 0 && errno != ENOENT) return Win32ErrorFromErrno(errno);
    return 0;
}

bool HasDropIn(const std::string& unit, const char* file) {
    DWORD error = 0;
    UniqueFd folder(OpenDropInFolder(unit, false, &error));
    struct stat st;
    // AT_SYMLINK_NOFOLLOW together with S_ISREG makes a symlink or folder at that name count as no
    // drop-in.
    return folder.get() >= 0 && fstatat(folder.get(), file, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace hl::svc
