#include "files/open_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace hl {

namespace {

struct PendingDeletion {
    int folderFd = -1;
    std::string name;
    pid_t owner = 0;  // a forked child inherits the table but must not remove its parent's files
};

struct OpenFile {
    int handles = 0;
    std::optional<PendingDeletion> deletion;
};

struct OpenFileTable {
    std::mutex lock;
    std::map<FileIdentity, OpenFile> files;
};

OpenFileTable& Table() {
    static auto* table = new OpenFileTable;  // outlives statics: handles may be closed during exit
    return *table;
}

// Runs under the table's lock, so nobody opens the name between the check and the removal.
void RemoveIfStillThere(const FileIdentity& id, const PendingDeletion& d) {
    if (d.owner == getpid()) {
        struct stat st;
        if (fstatat(d.folderFd, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == id.device &&
            st.st_ino == id.inode)
            unlinkat(d.folderFd, d.name.c_str(), 0);
    }
    close(d.folderFd);
}

// Windows removes such files when the process ends however it ends; we can at least do it when
// it exits normally with handles still open.
void RemovePendingAtExit() {
    OpenFileTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    for (auto& [id, file] : t.files) {
        if (file.deletion) RemoveIfStillThere(id, *file.deletion);
        file.deletion.reset();
    }
}

}  // namespace

void NoteFileOpened(const FileIdentity& id) {
    OpenFileTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    ++t.files[id].handles;
}

void MarkDeleteOnClose(const FileIdentity& id, int folderFd, const std::string& name) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemovePendingAtExit); });
    OpenFileTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    OpenFile& file = t.files[id];
    if (file.deletion) {
        close(folderFd);
        return;
    }
    file.deletion = PendingDeletion{folderFd, name, getpid()};
}

void NoteFileClosed(const FileIdentity& id) {
    OpenFileTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(id);
    if (it == t.files.end() || --it->second.handles > 0) return;
    if (it->second.deletion) RemoveIfStillThere(id, *it->second.deletion);
    t.files.erase(it);
}

}  // namespace hl
