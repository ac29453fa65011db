// Named shared-memory sections backed by the page file: a shared segment whose payload is the
// section, with views mapped at page-aligned offsets behind the segment's header page.
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "core/kernel_object.h"
#include "hl/security_apply.h"
#include "sync/shared_segment.h"
#include "win32/sync.h"

namespace hl {

namespace {

// Views must start at multiples of the allocation granularity, as on Windows.
constexpr uint64_t kAllocationGranularity = 65536;

class Section : public KernelObject {
public:
    Section(std::shared_ptr<SharedSegment> segment, bool writable)
        : segment_(std::move(segment)), writable_(writable) {}
    const std::shared_ptr<SharedSegment>& Segment() const { return segment_; }
    bool Writable() const { return writable_; }

private:
    std::shared_ptr<SharedSegment> segment_;
    bool writable_;
};

// A view keeps its section alive after the last handle closes, as Windows does.
struct Views {
    std::mutex lock;
    std::map<const void*, std::pair<std::shared_ptr<SharedSegment>, size_t>> byAddress;
};

Views& AllViews() {
    static auto* views = new Views;  // never destroyed: views may outlive statics
    return *views;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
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
    const bool everyone =
        lpFileMappingAttributes && hl::DescriptorGrantsEveryone(lpFileMappingAttributes->lpSecurityDescriptor);
    bool existed = false;
    auto segment = hl::SharedSegment::Open('s', lpName, hl::SharedSegment::Disposition::CreateOrOpen, size, false,
                                           everyone, &existed, nullptr);
    if (!segment) return nullptr;
    HANDLE h = hl::InsertHandle(std::make_shared<hl::Section>(std::move(segment), protection == PAGE_READWRITE));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    bool existed = false;
    auto segment = hl::SharedSegment::Open('s', lpName, hl::SharedSegment::Disposition::OpenExisting, 0, false,
                                           false, &existed, nullptr);
    if (!segment) return nullptr;
    return hl::InsertHandle(std::make_shared<hl::Section>(std::move(segment), (dwDesiredAccess & FILE_MAP_WRITE) != 0));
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
    const auto& segment = section->Segment();
    const uint64_t size = segment->PayloadSize();
    if (offset >= size) return hl::Fail(ERROR_ACCESS_DENIED);
    const uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size - offset;
    if (length > size - offset) return hl::Fail(ERROR_ACCESS_DENIED);
    void* view = mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, segment->Fd(),
                      static_cast<off_t>(hl::SharedSegment::PayloadOffset() + offset));
    if (view == MAP_FAILED) return hl::Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto& views = hl::AllViews();
    std::lock_guard<std::mutex> g(views.lock);
    views.byAddress[view] = std::make_pair(segment, static_cast<size_t>(length));
    return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    std::pair<std::shared_ptr<hl::SharedSegment>, size_t> view;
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
