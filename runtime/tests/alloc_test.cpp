/*
 * Tests CZvrAlloc, the resizable memory block. Growing keeps the held bytes and zero-fills only
 * the new tail when asked, shrinking keeps what remains, and Alloc and ReAlloc stand in for each
 * other depending on whether a block is held. ReAlloc to 0 releases the block. RefusingAlloc
 * overrides the class's allocation hooks to simulate a refusing heap, showing that failures raise
 * CZvrException with message, OS error and location, and that a failed ReAlloc leaves the old
 * block untouched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZvrAlloc.h"
#include "zvr_test_support.h"

namespace {

// Reads the block as unsigned bytes, so a fill byte such as 0xAB compares equal to 0xAB rather
// than to a negative char value.
const unsigned char* Bytes(const CZvrAlloc& block) {
    return static_cast<const unsigned char*>(block.GetData());
}

// Worked case: 4 bytes of 0xAB grown to 16 keep bytes 0 to 3 as 0xAB and zero bytes 4 to 15.
TEST(ZvrAlloc, ReAllocZeroFillsOnlyTheNewTail) {
    CZvrAlloc block(4, false);
    std::memset(block.GetData(), 0xAB, 4);
    block.ReAlloc(16, true);
    ASSERT_EQ(block.GetSize(), 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bytes(block)[i], 0xAB) << i;
    for (int i = 4; i < 16; ++i) EXPECT_EQ(Bytes(block)[i], 0) << i;

    block.ReAlloc(2, true);  // shrinking keeps the remaining bytes
    EXPECT_EQ(block.GetSize(), 2);
    EXPECT_EQ(Bytes(block)[1], 0xAB);
}

TEST(ZvrAlloc, AllocAndReAllocStandInForEachOther) {
    CZvrAlloc block;
    EXPECT_EQ(block.GetData(), nullptr);
    EXPECT_EQ(block.GetSize(), 0);
    ASSERT_NE(block.ReAlloc(8, true), nullptr);  // nothing held: allocates
    EXPECT_EQ(block.GetSize(), 8);
    EXPECT_EQ(Bytes(block)[7], 0);
    std::memset(block.GetData(), 0x11, 8);
    block.Alloc(12, true);  // held: resizes, keeping the data
    EXPECT_EQ(block.GetSize(), 12);
    EXPECT_EQ(Bytes(block)[7], 0x11);
    EXPECT_EQ(Bytes(block)[11], 0);
    block.Free();
    EXPECT_EQ(block.GetData(), nullptr);
    EXPECT_EQ(block.GetSize(), 0);
    block.Free();  // nothing held: nothing to do
}

TEST(ZvrAlloc, ReAllocToZeroReleasesTheBlock) {
    CZvrAlloc block(8, true);
    EXPECT_EQ(block.ReAlloc(0, false), nullptr);
    EXPECT_EQ(block.GetData(), nullptr);
    EXPECT_EQ(block.GetSize(), 0);
}

// A heap that refuses on request, through the class's hooks.
class RefusingAlloc : public CZvrAlloc {
public:
    bool refuse = false;
    DWORD error = ERROR_SUCCESS;
    // With refuse set, both hooks return null, so every allocation path of the class fails.
    void* AllocMemory(size_t size) override { return refuse ? nullptr : CZvrAlloc::AllocMemory(size); }
    void* ReallocMemory(void* block, size_t size) override {
        if (!refuse) return CZvrAlloc::ReallocMemory(block, size);
        // With no error given the hook sets none, and the case table then expects
        // ERROR_NOT_ENOUGH_MEMORY; a given error is expected to come through as the OS error
        // unchanged.
        if (error != ERROR_SUCCESS) SetLastError(error);
        return nullptr;
    }
    ~RefusingAlloc() override { Free(); }
};

TEST(ZvrAlloc, FailedAllocationsRaiseAndAFailedReAllocKeepsTheOldBlock) {
    RefusingAlloc block;
    block.refuse = true;
    auto e = CatchZvr([&] { block.Alloc(32, true); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to allocate memory");
    // A failed Alloc carries OS error 0, while a failed ReAlloc below carries an error code.
    EXPECT_EQ(e->GetOSError(), 0u);
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrAlloc::Alloc"));

    block.refuse = false;
    block.Alloc(4, false);
    std::memcpy(block.GetData(), "abc", 4);
    void* old = block.GetData();
    block.refuse = true;
    struct Case {
        DWORD hookError;
        DWORD expected;
    } cases[] = {{ERROR_SUCCESS, ERROR_NOT_ENOUGH_MEMORY}, {ERROR_OUTOFMEMORY, ERROR_OUTOFMEMORY}};
    for (const Case& c : cases) {
        block.error = c.hookError;
        e = CatchZvr([&] { block.ReAlloc(1 << 20, true); });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), "Unable to re-allocate memory");
        EXPECT_EQ(e->GetOSError(), c.expected);
        // The old pointer, size 4 and contents "abc" must all survive the failed 1 MiB resize.
        EXPECT_EQ(block.GetData(), old);
        EXPECT_EQ(block.GetSize(), 4);
        EXPECT_STREQ(static_cast<const char*>(block.GetData()), "abc");
    }
}

// A negative size raises before anything changes: the 4-byte block keeps its size after
// ReAlloc(-5).
TEST(ZvrAlloc, NegativeSizesAreRefused) {
    CZvrAlloc block;
    auto e = CatchZvr([&] { block.Alloc(-1, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to allocate memory");
    EXPECT_EQ(e->GetOSError(), 87u);
    block.Alloc(4, false);
    e = CatchZvr([&] { block.ReAlloc(-5, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to re-allocate memory");
    EXPECT_EQ(block.GetSize(), 4);
}

}  // namespace
