/*
 * Checks CZvrMemoryStream, an in-memory byte stream with a length, a read/write position and a
 * block that grows as needed. The cases pin how capacity grows from a 512-byte first block and how
 * Read, Peek and ReadByte stop at the length. They also pin how SetPosition rejects positions
 * outside 32 bits, how moving past the end leaves a gap that reads as zeros, and how Reset and
 * TakeText return the stream to its empty first block. Errors arrive as CZvrException pointers
 * caught with CatchZvr.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZvrStream.h"
#include "win32/com.h"
#include "zvr_test_support.h"

namespace {

// Reads the block directly, so the caller supplies the length. The position is neither used nor
// moved.
std::string Contents(const CZvrMemoryStream& stream, int32_t length) {
    return std::string(reinterpret_cast<const char*>(stream.GetData()), static_cast<size_t>(length));
}

TEST(ZvrMemoryStream, CapacityDoublesBelowFortyKilobytesThenGrowsInFortyKilobyteSteps) {
    struct Case {
        const char* name;
        int total;
        int piece;  // 1: WriteByte, else Write of this many bytes
        std::vector<int32_t> capacities;
    } cases[] = {
        {"600 bytes at once", 600, 600, {512, 1024}},
        {"100000 bytes one by one", 100000, 1, {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 106496}},
        {"100000 bytes at once", 100000, 100000, {512, 106496}},
    };
    // Capacity doubles while it is below 40960 and then grows by 40960, repeating until the data
    // fits. For 100000 bytes, 512 doubles up to 65536, and the next step is 65536 + 40960 =
    // 106496. A single large write shows only that final value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZvrMemoryStream stream;
        // seen starts with the capacity of a new stream.
        std::vector<int32_t> seen{stream.GetCapacity()};
        std::string expected;
        for (int written = 0; written < c.total; written += c.piece) {
            if (c.piece == 1) {
                // written * 7, truncated to a BYTE, varies the values so that a misplaced byte
                // shows in the comparison.
                BYTE value = static_cast<BYTE>(written * 7);
                stream.WriteByte(value);
                expected.push_back(static_cast<char>(value));
            } else {
                std::string piece(static_cast<size_t>(c.piece), static_cast<char>('a' + written % 26));
                ASSERT_EQ(stream.Write(piece.data(), c.piece), c.piece);
                expected += piece;
            }
            // Only changes are recorded, so each capacity appears once, in order.
            if (stream.GetCapacity() != seen.back()) seen.push_back(stream.GetCapacity());
        }
        EXPECT_EQ(seen, c.capacities);
        EXPECT_EQ(stream.GetLength(), c.total);
        // Appending leaves the position at the length.
        EXPECT_EQ(stream.GetPosition(), c.total);
        EXPECT_EQ(Contents(stream, c.total), expected);
    }
}

TEST(ZvrMemoryStream, ReadPeekAndReadByteStopAtTheLength) {
    CZvrMemoryStream stream;
    ASSERT_EQ(stream.Write("hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 0);  // the position is at the end
    EXPECT_EQ(stream.GetPosition(), 5);

    stream.SetPosition(1);
    // Peek copies bytes without moving the position.
    EXPECT_EQ(stream.Peek(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "ell");
    EXPECT_EQ(stream.GetPosition(), 1);
    // A negative count reads nothing and returns 0 instead of raising.
    EXPECT_EQ(stream.Peek(buffer, -2), 0);
    BYTE value = 0;
    ASSERT_TRUE(stream.ReadByte(&value));
    EXPECT_EQ(value, 'e');
    // Asking for 16 bytes with three left returns 3, a short read rather than an error.
    EXPECT_EQ(stream.Read(buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "llo");
    EXPECT_EQ(stream.GetPosition(), 5);
    EXPECT_EQ(stream.Read(buffer, 16), 0);
    EXPECT_EQ(stream.GetPosition(), 5);
    // ReadByte reports the end with false.
    EXPECT_FALSE(stream.ReadByte(&value));

    // Writing inside the data overwrites it and keeps the length.
    stream.SetPosition(0);
    EXPECT_EQ(stream.Write("J", 1), 1);
    EXPECT_EQ(stream.GetLength(), 5);
    EXPECT_EQ(Contents(stream, 5), "Jello");
    // A negative length writes nothing and leaves the position at 1, where the previous write left
    // it.
    EXPECT_EQ(stream.Write("x", -1), 0);
    EXPECT_EQ(stream.GetPosition(), 1);
}

TEST(ZvrMemoryStream, SetPositionRefusesPositionsOutsideThirtyTwoBits) {
    CZvrMemoryStream stream;
    stream.Write("abc", 3);
    stream.SetPosition(1);
    // 0x80000000 is one past the largest int32_t, and -1 and INT64_MIN cover the negative side.
    for (int64_t position : {int64_t{0x80000000}, int64_t{-1}, INT64_MIN}) {
        auto e = CatchZvr([&] { stream.SetPosition(position); });
        ASSERT_TRUE(e) << position;
        EXPECT_EQ(U8(e->GetMessage()), "Requested position exceeds maximum stream length");
        EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrMemoryStream::SetPosition"));
        // A refused move keeps the previous position of 1.
        EXPECT_EQ(stream.GetPosition(), 1);
    }
}

TEST(ZvrMemoryStream, APositionPastTheEndReservesRoomAndItsGapReadsAsZeros) {
    CZvrMemoryStream stream;
    stream.Write("ab", 2);
    // Capacity grows to reach offset 3000 before any byte is written there.
    stream.SetPosition(3000);
    EXPECT_EQ(stream.GetLength(), 2);  // moving alone does not lengthen
    EXPECT_GE(stream.GetCapacity(), 3000);
    // The write lengthens the stream to 3001. Bytes 2 to 2999, 2998 of them, read as zeros.
    stream.WriteByte('z');
    ASSERT_EQ(stream.GetLength(), 3001);
    std::string expected = "ab" + std::string(2998, '\0') + "z";
    EXPECT_EQ(Contents(stream, 3001), expected);

    // The second gap runs from 3001 to 4999, 1999 zero bytes, and "yy" then ends the data at 5002.
    stream.SetPosition(5000);
    stream.Write("yy", 2);
    ASSERT_EQ(stream.GetLength(), 5002);
    EXPECT_EQ(Contents(stream, 5002), expected + std::string(1999, '\0') + "yy");
}

TEST(ZvrMemoryStream, ResetStartsAgainWithTheFirstBlock) {
    CZvrMemoryStream stream;
    std::string text(5000, 'q');
    stream.Write(text.data(), 5000);
    // Reset drops the data and the grown capacity, going back to the 512-byte first block.
    stream.Reset();
    EXPECT_EQ(stream.GetLength(), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.GetCapacity(), 512);
    stream.Write("ok", 2);
    EXPECT_EQ(Contents(stream, 2), "ok");
}

// The block becomes a string of the units asked for, a long one (a block of its own, cut by page
// tables) as well as a short one, and the stream starts again empty; a request for nothing or for
// more than the stream holds gives no string and leaves the stream as it was.
TEST(ZvrMemoryStream, TakeTextHandsTheBlockOverAsAString) {
    // 2500 units make 5000 bytes. 9 << 20 units make 18 MiB, large enough for the long path the
    // comment above describes.
    for (int32_t units : {2500, 9 << 20}) {
        CZvrMemoryStream stream;
        std::u16string text(static_cast<size_t>(units), u'\0');
        // Every seventh unit is raised by 0x100, so some units have a nonzero high byte and
        // byte-order errors show.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(u'a' + i % 26 + (i % 7 == 0 ? 0x100 : 0));
        const int32_t bytes = units * 2;
        stream.Write(text.data(), bytes);
        EXPECT_EQ(stream.TakeText(0), nullptr);
        EXPECT_EQ(stream.TakeText(units + 1), nullptr);
        EXPECT_EQ(stream.GetLength(), bytes);
        // Taking 1000 units fewer than were written shows that the string is cut to the request,
        // not to the stream's length.
        BSTR taken = stream.TakeText(units - 1000);
        ASSERT_NE(taken, nullptr);
        // SysStringLen counts UTF-16 units, so it equals the request.
        EXPECT_EQ(SysStringLen(taken), static_cast<UINT>(units - 1000));
        EXPECT_EQ(std::u16string(taken, SysStringLen(taken)), text.substr(0, static_cast<size_t>(units) - 1000));
        EXPECT_EQ(taken[units - 1000], u'\0') << "a string ends with a NUL";
        SysFreeString(taken);
        EXPECT_EQ(stream.GetLength(), 0);
        EXPECT_EQ(stream.GetPosition(), 0);
        EXPECT_EQ(stream.GetCapacity(), 512);
        stream.Write("ok", 2);
        EXPECT_EQ(Contents(stream, 2), "ok");
    }
}

}  // namespace
