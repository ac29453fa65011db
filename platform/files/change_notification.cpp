// FindFirstChangeNotificationW and its partners on inotify: the handle is signalled while the
// inotify descriptor holds events, which FindNextChangeNotification drains.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/kernel_object.h"
#include "files/file_errors.h"
#include "files/native_path.h"
#include "hl/faults.h"
#include "sync/wait_support.h"
#include "win32/files.h"

namespace {

using namespace hl;

// The filter bits this mapping understands; a filter with any other bit, or with none of these, is
// rejected.
constexpr DWORD kKnownFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SECURITY;

// File-name and folder-name changes map to the same events, so either filter also fires for the
// other kind of entry.
uint32_t InotifyMask(DWORD filter) {
    uint32_t mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
    if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    return mask;
}

// Owns one inotify descriptor, closed when the last reference to the object goes.
class ChangeNotification final : public KernelObject {
public:
    explicit ChangeNotification(int fd) : fd_(fd) {}
    ~ChangeNotification() override { close(fd_); }

    // Waiting polls the inotify descriptor, so the handle is signalled exactly while unread events
    // remain.
    DWORD Wait(DWORD ms) override { return PollWait(*this, ms); }
    int PollFd() const override { return fd_; }
    // The signal stays until FindNextChangeNotification, for every waiter.
    bool ConsumeSignal() override { return true; }

    // The descriptor is non-blocking, so the loop ends once read returns -1 (EAGAIN) on an empty
    // queue.
    void Drain() {
        // The buffer is aligned for inotify_event records, which read fills in whole records.
        alignas(inotify_event) char buffer[4096];
        while (read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_;
};

// Returns an error code instead of setting the last error; the caller sets it.
DWORD WatchFolder(LPCWSTR path, DWORD filter, HANDLE* handle) {
    std::string native;
    DWORD error;
    if (!NativePath(path, &native, &error)) return error;
    struct stat st;
    // stat follows links, so a link to a folder is watched; IN_ONLYDIR below makes inotify refuse
    // the watch if the name stops being a folder.
    if (stat(native.c_str(), &st) != 0) return PathErrorFromErrno(errno, native);
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    // IN_NONBLOCK lets Drain stop on an empty queue instead of blocking.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return FileErrorFromErrno(errno);
    // The descriptor is closed on failure because no handle owns it yet.
    if (inotify_add_watch(fd, native.c_str(), InotifyMask(filter) | IN_ONLYDIR) < 0) {
        error = PathErrorFromErrno(errno, native);
        close(fd);
        return error;
    }
    *handle = InsertHandle(std::make_shared<ChangeNotification>(fd));
    return ERROR_SUCCESS;
}

}  // namespace

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
    uint32_t injected;
    if (TakeFault("FindFirstChangeNotificationW", &injected)) {
        SetLastError(injected);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Checked before the subtree flag, so bad parameters win over the unsupported-tree error.
    if (!lpPathName || !(dwNotifyFilter & kKnownFilters) || (dwNotifyFilter & ~kKnownFilters))
        error = ERROR_INVALID_PARAMETER;
    else if (bWatchSubtree)  // inotify watches one folder; a tree would need a watch per folder in it
        error = ERROR_NOT_SUPPORTED;
    else
        error = WatchFolder(lpPathName, dwNotifyFilter, &handle);
    // The last error is set on success too, to ERROR_SUCCESS.
    SetLastError(error);
    return error == ERROR_SUCCESS ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
    auto notification = LookupHandleAs<ChangeNotification>(hChangeHandle);
    if (!notification) return FailWith(ERROR_INVALID_HANDLE);
    notification->Drain();
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
    // The type check keeps this call from closing a handle of another kind.
    if (!LookupHandleAs<ChangeNotification>(hChangeHandle) || !RemoveHandle(hChangeHandle))
        return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}
