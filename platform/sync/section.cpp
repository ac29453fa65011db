// Sections backed by the page file: a memfd for an unnamed one, the object file (object_files.h) for
// a named one. A named section's file is root's and no other user may write or truncate it, so a
// root process never maps memory that someone else can change under it; others may read (map) it
// when its descriptor lets everyone in.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/kernel_object.h"
#include "hl/errno_map.h"
#include "hl/security_apply.h"
#include "sync/object_files.h"
#include "win32/sync.h"

namespace hl {

namespace {

// Views must start at multiples of the allocation granularity, as on Windows.
constexpr uint64_t kAllocationGranularity = 65536;

// The section's memory: open while a handle or a view needs it.
class SectionFile {
public:
    SectionFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~SectionFile() { close(fd_); }
    SectionFile(const SectionFile&) = delete;
    SectionFile& operator=(const SectionFile&) = delete;
    int Fd() const { return fd_; }
    uint64_t Size() const { return size_; }

private:
    int fd_;
    uint64_t size_;
};

class Section : public KernelObject {
public:
    Section(std::shared_ptr<SectionFile> file, bool writable) : file_(std::move(file)), writable_(writable) {}
    const std::shared_ptr<SectionFile>& File() const { return file_; }
    bool Writable() const { return writable_; }

private:
    std::shared_ptr<SectionFile> file_;
    bool writable_;
};

// A view keeps its section alive after the last handle closes, as Windows does.
struct Views {
    std::mutex lock;
    std::map<const void*, std::pair<std::shared_ptr<SectionFile>, size_t>> byAddress;
};

Views& AllViews() {
    static auto* views = new Views;  // never destroyed: views may outlive statics
    return *views;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// A new section (or one whose last handle closed) starts as zeroed memory of the asked size.
void InitialiseSectionFile(int fd, void* context) {
    const auto size = *static_cast<const uint64_t*>(context);
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Left short: views beyond its end are refused, never mapped past it.
    }
}

HANDLE OpenSection(const ObjectFileRequest& request, bool writable, bool* existed) {
    ObjectFile opened;
    DWORD error = OpenObjectFile(request, &opened);
    if (error != ERROR_SUCCESS) return Fail(error);
    struct stat st;
    if (fstat(opened.fd, &st) != 0) {
        close(opened.fd);
        return Fail(ERROR_INVALID_HANDLE);
    }
    *existed = opened.existed;
    auto file = std::make_shared<SectionFile>(opened.fd, static_cast<uint64_t>(st.st_size));
    return InsertHandle(std::make_shared<Section>(std::move(file), writable));
}

}  // namespace

}  // namespace hl

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    if (hFile != INVALID_HANDLE_VALUE) return hl::Fail(ERROR_NOT_SUPPORTED);
    const DWORD protection = flProtect & 0xFF;  // the SEC_* bits above need no action here
    if (protection != PAGE_READONLY && protection != PAGE_READWRITE) return hl::Fail(ERROR_INVALID_PARAMETER);
    const uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (size == 0) return hl::Fail(ERROR_INVALID_PARAMETER);
    // Others may at most read a named section: what root maps, nobody else may change.
    const bool everyone =
        lpFileMappingAttributes && hl::DescriptorGrantsEveryone(lpFileMappingAttributes->lpSecurityDescriptor);
    if (!lpName || !*lpName) {
        if (size > static_cast<uint64_t>(INT64_MAX)) return hl::Fail(ERROR_NOT_ENOUGH_MEMORY);
        int fd = memfd_create("hearthline-section", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const DWORD error = hl::Win32ErrorFromErrno(errno);
            if (fd >= 0) close(fd);
            return hl::Fail(error == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : error);
        }
        HANDLE h = hl::InsertHandle(std::make_shared<hl::Section>(std::make_shared<hl::SectionFile>(fd, size),
                                                                  protection == PAGE_READWRITE));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    if (size > static_cast<uint64_t>(INT64_MAX)) return hl::Fail(ERROR_NOT_ENOUGH_MEMORY);
    uint64_t newSize = size;
    hl::ObjectFileRequest request{'s',  lpName, hl::ObjectDisposition::CreateOrOpen, true, everyone ? 0644u : 0600u,
                                  true, &hl::InitialiseSectionFile, &newSize};
    bool existed = false;
    HANDLE h = hl::OpenSection(request, protection == PAGE_READWRITE, &existed);
    if (!h) return nullptr;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    if (!lpName || !*lpName) return hl::Fail(ERROR_INVALID_PARAMETER);
    const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    hl::ObjectFileRequest request{'s', lpName, hl::ObjectDisposition::OpenExisting, write, 0, true, nullptr, nullptr};
    bool existed = false;
    return hl::OpenSection(request, write, &existed);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
    auto section = hl::LookupHandleAs<hl::Section>(hFileMappingObject);
    if (!section) return hl::Fail(ERROR_INVALID_HANDLE);
    const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if (!write && !(dwDesiredAccess & FILE_MAP_READ)) return hl::Fail(ERROR_INVALID_PARAMETER);
    if (write && !section->Writable()) return hl::Fail(ERROR_ACCESS_DENIED);
    const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % hl::kAllocationGranularity != 0) return hl::Fail(ERROR_MAPPED_ALIGNMENT);
    const auto& file = section->File();
    const uint64_t size = file->Size();
    if (offset >= size) return hl::Fail(ERROR_ACCESS_DENIED);
    const uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size - offset;
    if (length > size - offset) return hl::Fail(ERROR_ACCESS_DENIED);
    void* view = mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, file->Fd(),
                      static_cast<off_t>(offset));
    if (view == MAP_FAILED) return hl::Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto& views = hl::AllViews();
    std::lock_guard<std::mutex> g(views.lock);
    views.byAddress[view] = std::make_pair(file, static_cast<size_t>(length));
    return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    std::pair<std::shared_ptr<hl::SectionFile>, size_t> view;
    {
        auto& views = hl::AllViews();
        std::lock_guard<std::mutex> g(views.lock);
        auto it = views.byAddress.find(lpBaseAddress);
        if (it == views.byAddress.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        views.byAddress.erase(it);
    }
    munmap(const_cast<void*>(lpBaseAddress), view.second);
    return TRUE;
}
