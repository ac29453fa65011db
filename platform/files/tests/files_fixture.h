// Small helpers for the file conformance tests: wide paths below the test's root, files made with
// plain POSIX calls (so a test never relies on the call it checks), and a closing handle holder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hl/strings.h"
#include "test_root.h"
#include "win32/files.h"

namespace files_test {

inline std::u16string W(const std::string& s) { return hl::Utf8ToUtf16(s); }
inline std::string Path(const std::string& rel) { return hl_test::RootPath(rel); }
inline std::u16string WPath(const std::string& rel) { return W(Path(rel)); }

inline void MakeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0) {
        ssize_t written = write(fd, content.data(), content.size());
        (void)written;
        fchmod(fd, mode);
        close(fd);
    }
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Closes the handle when the test leaves, whatever way it leaves.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void Close() {
        if (valid()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

inline HANDLE OpenForReadWrite(const std::u16string& path, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, flags, nullptr);
}

inline std::string ReadAllThrough(HANDLE h) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

}  // namespace files_test
