#include "com/large_blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace hl::com {

namespace {

// Where every fresh page costs a fault, and in a virtual machine a dear one, a block this large is
// filled with a five-hundredth of the faults on huge pages; and growing it by doubling with realloc
// would copy it at each step once the C allocator keeps it in its heap.
constexpr size_t kLargeBlock = size_t{4} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

// A large block is a whole number of huge pages and starts on a huge-page boundary, wherever it
// moves. A block that mremap moves to an address of another alignment has its huge pages split,
// and on a hypervisor with shadow page tables every 4 KiB page of it then faults once more when
// next read: reading 128 MB took 120 ms instead of 8.
size_t HugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The large blocks and their mapped lengths. Frees are far more frequent than large blocks, so the
// count spares the look-up while there are none.
struct LargeBlocks {
    std::mutex lock;
    std::unordered_map<void*, size_t> lengths;
    std::atomic<size_t> count{0};
};

LargeBlocks& Large() {
    static LargeBlocks* blocks = new LargeBlocks;  // lives as long as any block may be freed
    return *blocks;
}

// The mapped length of a large block, or 0 for one of the C allocator's.
size_t LargeLength(void* block) {
    LargeBlocks& large = Large();
    if (!block || large.count.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> g(large.lock);
    auto it = large.lengths.find(block);
    return it == large.lengths.end() ? 0 : it->second;
}

void Remember(void* block, size_t length) {
    LargeBlocks& large = Large();
    std::lock_guard<std::mutex> g(large.lock);
    large.lengths[block] = length;
    large.count.store(large.lengths.size(), std::memory_order_release);
}

void Forget(void* block) {
    LargeBlocks& large = Large();
    std::lock_guard<std::mutex> g(large.lock);
    large.lengths.erase(block);
    large.count.store(large.lengths.size(), std::memory_order_release);
}

// `length` bytes of fresh pages on a huge-page boundary: a huge page more is mapped and what lies
// before the boundary and after the length is given back.
void* MapAligned(size_t length) {
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned != start) munmap(mapped, aligned - start);
    if (const size_t after = start + kHugePage - aligned) munmap(reinterpret_cast<void*>(aligned + length), after);
    return reinterpret_cast<void*>(aligned);
}

void* MapLarge(size_t bytes) {
    const size_t length = HugePages(bytes);
    void* block = MapAligned(length);
    if (!block) return nullptr;
    madvise(block, length, MADV_HUGEPAGE);  // advice: without huge pages the block still works
    Remember(block, length);
    return block;
}

// The block resized to `length`: where it lies when the pages after it are free (a smaller length
// always is), else moved whole onto a fresh aligned range, which mremap takes over.
void* ResizeLarge(void* block, size_t oldLength, size_t length) {
    void* resized = mremap(block, oldLength, length, 0);
    if (resized != MAP_FAILED) return resized;
    void* target = MapAligned(length);
    if (!target) return nullptr;
    resized = mremap(block, oldLength, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (resized != MAP_FAILED) return resized;
    munmap(target, length);
    return nullptr;
}

}  // namespace

void* BlockAlloc(size_t bytes, bool zeroed) {
    if (bytes < kLargeBlock) return zeroed ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    return MapLarge(bytes);
}

void* BlockRealloc(void* block, size_t bytes, size_t* freshFrom) {
    size_t fresh = bytes;
    void* result = nullptr;
    if (!block) {
        result = BlockAlloc(bytes, false);
        if (bytes >= kLargeBlock) fresh = 0;
    } else if (const size_t length = LargeLength(block)) {
        const size_t wanted = HugePages(bytes ? bytes : 1);
        result = block;
        if (wanted != length) {
            result = ResizeLarge(block, length, wanted);
            if (!result) return nullptr;
            if (result != block) Forget(block);
            Remember(result, wanted);
        }
        fresh = std::min(bytes, length);
    } else if (bytes < kLargeBlock) {
        result = realloc(block, bytes ? bytes : 1);
    } else {
        result = MapLarge(bytes);
        if (!result) return nullptr;
        fresh = std::min(bytes, malloc_usable_size(block));
        memcpy(result, block, fresh);
        free(block);
    }
    if (result && freshFrom) *freshFrom = fresh;
    return result;
}

void BlockFree(void* block) {
    if (const size_t length = LargeLength(block)) {
        Forget(block);
        munmap(block, length);
        return;
    }
    free(block);
}

}  // namespace hl::com
