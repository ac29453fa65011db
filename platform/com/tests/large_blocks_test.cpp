#include "com/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool OnHugePageBoundary(const void* block) { return reinterpret_cast<uintptr_t>(block) % (2 * kMiB) == 0; }

bool Holds(const unsigned char* block, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4093)
        if (block[i] != static_cast<unsigned char>(i % 251)) return false;
    return true;
}

// A large block keeps a huge-page boundary however it is sized and wherever growing moves it: a
// block moved onto another alignment has its huge pages split, and reading it again is many times
// slower in a virtual machine.
TEST(LargeBlockTest, StaysOnAHugePageBoundaryWhenItGrowsElsewhere) {
    std::vector<void*> blocks;
    for (size_t bytes : {4 * kMiB + 1, 5 * kMiB + 12345, 7 * kMiB + 3}) {
        blocks.push_back(hl::com::BlockAlloc(bytes, false));
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_TRUE(OnHugePageBoundary(blocks.back())) << bytes << " bytes at " << blocks.back();
    }

    const size_t bytes = 5 * kMiB + 100;
    auto* block = static_cast<unsigned char*>(hl::com::BlockAlloc(bytes, false));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < bytes; i += 4093) block[i] = static_cast<unsigned char>(i % 251);
    // A page taken just past the block, so that growing cannot happen where it lies.
    void* taken = mmap(block + 6 * kMiB, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);

    size_t freshFrom = 0;
    auto* grown = static_cast<unsigned char*>(hl::com::BlockRealloc(block, 40 * kMiB, &freshFrom));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, block) << "moved";
    EXPECT_TRUE(OnHugePageBoundary(grown)) << grown;
    EXPECT_TRUE(Holds(grown, bytes));
    // Past what the block held before, the pages are fresh and read as zeros.
    EXPECT_GE(freshFrom, bytes);
    EXPECT_LT(freshFrom, 40 * kMiB);
    for (size_t i = freshFrom; i < 40 * kMiB; i += 4093) ASSERT_EQ(grown[i], 0) << i;

    auto* shrunk = static_cast<unsigned char*>(hl::com::BlockRealloc(grown, 4 * kMiB + 7));
    EXPECT_EQ(shrunk, grown) << "shrinks where it lies";
    EXPECT_TRUE(Holds(shrunk, 4 * kMiB + 7));

    hl::com::BlockFree(shrunk);
    for (void* b : blocks) hl::com::BlockFree(b);
    if (taken != MAP_FAILED) munmap(taken, 4096);
}

}  // namespace
