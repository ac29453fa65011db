// FindFirstFileW, FindNextFileW and FindClose over a snapshot of the folder taken at the first call,
// so that removing entries while enumerating (as tree removal does) neither skips nor repeats any.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/kernel_object.h"
#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/native_path.h"
#include "files/wildcard.h"
#include "hl/strings.h"
#include "win32/files.h"

namespace hl {

namespace {

// One folder entry as it was when FindFirstFileW ran: its UTF-16 name and the facts stat gave
// then.
struct FoundEntry {
    std::u16string name;
    FileFacts facts;
};

// The handle object for one search, holding the sorted snapshot and a cursor. The mutex gives two
// threads that call FindNextFileW on the same handle distinct entries.
class FindObject : public KernelObject {
public:
    explicit FindObject(std::vector<FoundEntry> entries) : entries_(std::move(entries)) {}
    // Copies out the next entry; false at the end.
    bool Next(WIN32_FIND_DATAW* data) {
        std::lock_guard<std::mutex> g(lock_);
        if (next_ >= entries_.size()) return false;
        const FoundEntry& e = entries_[next_++];
        *data = WIN32_FIND_DATAW{};
        data->dwFileAttributes = e.facts.attributes;
        data->ftCreationTime = e.facts.creationTime;
        data->ftLastAccessTime = e.facts.lastAccessTime;
        data->ftLastWriteTime = e.facts.lastWriteTime;
        data->nFileSizeHigh = static_cast<DWORD>(e.facts.size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(e.facts.size);
        // dwReserved0 carries the reparse tag, 0 for anything but a symbolic link.
        data->dwReserved0 = e.facts.reparseTag;
        // Names longer than MAX_PATH - 1 are cut, which keeps the last slot for the terminator
        // left by the zeroing.
        size_t length = std::min<size_t>(e.name.size(), MAX_PATH - 1);
        std::copy_n(e.name.data(), length, data->cFileName);
        return true;
    }

private:
    std::mutex lock_;
    std::vector<FoundEntry> entries_;
    size_t next_ = 0;
};

bool IsDotEntry(std::u16string_view name) { return name == u"." || name == u".."; }

// "." and ".." first, as Windows lists them, then the NTFS order of upper-cased names.
bool ListedBefore(const FoundEntry& a, const FoundEntry& b) {
    bool aDot = IsDotEntry(a.name), bDot = IsDotEntry(b.name);
    // Example: ".." comes before "A", and "b" after "A" because both are compared upper-cased.
    if (aDot != bDot) return aDot;
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char16_t x, char16_t y) { return UpcaseForNames(x) < UpcaseForNames(y); });
}

// Reads the matching entries of `folder`; ERROR_SUCCESS or the error of opening it.
DWORD ReadMatches(const std::string& folder, std::u16string_view pattern, std::vector<FoundEntry>* found) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A missing or non-folder search folder is path-not-found here, never file-not-found.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : FileErrorFromErrno(errno);
    // Once fdopendir succeeds the stream owns fd and closedir closes it, so fd is closed directly
    // only on failure.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return FileErrorFromErrno(errno);
    }
    bool fileSystemRoot = folder == "/";
    while (dirent* d = readdir(dir)) {
        std::u16string name = Utf8ToUtf16(d->d_name);
        // Only the file system root drops "." and ".."; every other folder keeps them, and they
        // sort first.
        if (fileSystemRoot && IsDotEntry(name)) continue;  // a drive's root lists neither
        if (!MatchesWildcard(pattern, name)) continue;
        struct statx st;
        if (!StatNoFollow(dirfd(dir), d->d_name, &st)) continue;  // gone since readdir
        // Hidden is decided from the native byte name, which matches the converted name for a
        // leading dot.
        found->push_back(FoundEntry{std::move(name), FactsFromStat(st, d->d_name)});
    }
    closedir(dir);
    std::sort(found->begin(), found->end(), ListedBefore);
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

}  // namespace hl

using namespace hl;

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
    std::string path;
    DWORD error;
    if (!NativePath(lpFileName, &path, &error)) return Fail(error);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::u16string pattern = Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
    // A path ending in a slash leaves no pattern and finds nothing.
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND);

    std::vector<FoundEntry> found;
    error = ReadMatches(folder, pattern, &found);
    if (error != ERROR_SUCCESS) return Fail(error);
    // With no match no handle is made, and the error is ERROR_FILE_NOT_FOUND.
    if (found.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    auto find = std::make_shared<FindObject>(std::move(found));
    // The first entry is copied before the handle is published, so the first FindNextFileW returns
    // the second.
    find->Next(lpFindFileData);
    HANDLE handle = InsertHandle(std::move(find));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = LookupHandleAs<FindObject>(hFindFile);
    if (!find) return FailWith(ERROR_INVALID_HANDLE);
    if (!lpFindFileData) return FailWith(ERROR_INVALID_PARAMETER);
    return find->Next(lpFindFileData) ? TRUE : FailWith(ERROR_NO_MORE_FILES);
}

BOOL FindClose(HANDLE hFindFile) {
    // The type is checked first, so FindClose refuses a file handle or any other kind of object.
    if (!LookupHandleAs<FindObject>(hFindFile)) return FailWith(ERROR_INVALID_HANDLE);
    return RemoveHandle(hFindFile) ? TRUE : FailWith(ERROR_INVALID_HANDLE);
}
