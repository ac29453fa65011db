/*
 * Tests CZvrBufferedStream through ScriptedStream, which stands in for the unbuffered layer with
 * scripted pieces and records each read request and write. Reads refill the buffer with 4096-byte
 * requests, and an empty refill ends the data for good. ReadByte refills the same way, and Peek
 * tops up the buffer with one read without consuming anything. Writes collect in the buffer until
 * Flush, or until a write that does not fit flushes the buffer and goes straight below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ZvrStream.h"
#include "zvr_test_support.h"

namespace {

// Hands out scripted pieces from below and records what is asked of it and written to it.
class ScriptedStream : public CZvrBufferedStream {
public:
    // Each call hands out the front piece. A piece longer than the request is cut, and its rest
    // waits at the front for the next call.
    std::deque<std::string> pieces;
    // The count passed in each call, which shows how much room each refill asked for.
    std::vector<int> readRequests;
    // One entry for each write that reached the layer below.
    std::vector<std::string> written;
    bool refuseWrites = false;

    bool CanRead() override { return true; }
    bool CanWrite() override { return true; }
    bool CanSeek() override { return false; }
    void SetPosition(int64_t) override {}
    int32_t GetPosition() override { return 0; }
    int32_t GetLength() override { return 0; }

    int ReadUnbuffered(void* buffer, int count) override {
        readRequests.push_back(count);
        // Returns zero once the pieces run out, which the buffered stream takes as the end of the
        // data.
        if (pieces.empty()) return 0;
        std::string piece = pieces.front();
        pieces.pop_front();
        // For example, the 5000-byte piece asked for 4096 gives 4096 bytes now and leaves 904 for
        // the next call.
        if (static_cast<int>(piece.size()) > count) {
            pieces.push_front(piece.substr(static_cast<size_t>(count)));
            piece.resize(static_cast<size_t>(count));
        }
        std::memcpy(buffer, piece.data(), piece.size());
        return static_cast<int>(piece.size());
    }
    int WriteUnbuffered(const void* buffer, int count) override {
        if (refuseWrites) return 0;
        written.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
};

TEST(ZvrBufferedStream, ReadRefillsWholeBuffersUntilAnEmptyRefillEndsTheData) {
    ScriptedStream stream;
    stream.pieces = {"abc", "defg", std::string(5000, 'h')};
    char buffer[8000];
    ASSERT_EQ(stream.Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(stream.BufferedCount(), 2);
    // "fg" is still buffered from "defg". Two refills then bring 4096 and 904 bytes of 'h', and a
    // third returns nothing, which makes five requests in all.
    ASSERT_EQ(stream.Read(buffer, 8000), 2 + 5000);
    EXPECT_EQ(std::string(buffer, 2), "fg");
    EXPECT_EQ(std::string(buffer + 2, 5000), std::string(5000, 'h'));
    EXPECT_EQ(stream.readRequests, (std::vector<int>{4096, 4096, 4096, 4096, 4096}));

    // The end is remembered: nothing more is asked of the layer below.
    stream.pieces = {"late"};
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    BYTE value = 0;
    EXPECT_FALSE(stream.ReadByte(&value));
    EXPECT_EQ(stream.readRequests.size(), 5u);
}

TEST(ZvrBufferedStream, ReadByteRefillsAsReadDoes) {
    ScriptedStream stream;
    stream.pieces = {"x", "yz"};
    std::string seen;
    BYTE value = 0;
    while (stream.ReadByte(&value)) seen.push_back(static_cast<char>(value));
    EXPECT_EQ(seen, "xyz");
    EXPECT_EQ(stream.readRequests, (std::vector<int>{4096, 4096, 4096}));
}

TEST(ZvrBufferedStream, PeekTopsUpTheBufferOnceWithoutConsuming) {
    ScriptedStream stream;
    stream.pieces = {"abc", "defg", "hij"};
    BYTE value = 0;
    ASSERT_TRUE(stream.ReadByte(&value));
    char buffer[16] = {};
    // "bc" is buffered: it moves to the front and one read fills the rest.
    ASSERT_EQ(stream.Peek(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "bcde");
    // The top-up asks only for the 4094 bytes of room left beside the two buffered ones, and it
    // gets "defg".
    EXPECT_EQ(stream.readRequests, (std::vector<int>{4096, 4094}));
    EXPECT_EQ(stream.Peek(buffer, 3), 3);  // enough is buffered: nothing is read
    EXPECT_EQ(stream.readRequests.size(), 2u);
    EXPECT_EQ(stream.Peek(buffer, 10), 9);  // one more read, and what there is
    EXPECT_EQ(std::string(buffer, 9), "bcdefghij");
    // Six bytes are buffered, so the request is 4096 - 6 = 4090. It yields only "hij", and Peek
    // returns the nine bytes there are without reading again.
    EXPECT_EQ(stream.readRequests, (std::vector<int>{4096, 4094, 4090}));
    // Peek consumed nothing, so Read returns the same nine bytes.
    ASSERT_EQ(stream.Read(buffer, 16), 9);
    EXPECT_EQ(std::string(buffer, 9), "bcdefghij");

    std::vector<char> large(5000);
    auto e = CatchZvr([&] { stream.Peek(large.data(), 5000); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Cannot peek larger than the buffer size");
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrBufferedStream::Peek"));
}

TEST(ZvrBufferedStream, WritesCollectUntilTheyNoLongerFitOrAreFlushed) {
    ScriptedStream stream;
    EXPECT_EQ(stream.Write("hello", 5), 5);
    stream.WriteByte('!');
    EXPECT_TRUE(stream.written.empty());
    // The two collected writes reach the layer below as a single piece.
    stream.Flush();
    EXPECT_EQ(stream.written, (std::vector<std::string>{"hello!"}));
    stream.Flush();  // nothing buffered: nothing written
    EXPECT_EQ(stream.written.size(), 1u);

    // A write that does not fit flushes the buffer and goes straight below.
    std::string first(4000, 'a'), second(200, 'b');
    EXPECT_EQ(stream.Write(first.data(), 4000), 4000);
    // 4000 + 200 does not fit, so the 4000 buffered bytes are flushed and the 200 go below in
    // their own call.
    EXPECT_EQ(stream.Write(second.data(), 200), 200);
    EXPECT_EQ(stream.written, (std::vector<std::string>{"hello!", first, second}));

    // A byte after a full buffer goes through Write.
    std::string full(CZvrBufferedStream::kBufferSize, 'c');
    EXPECT_EQ(stream.Write(full.data(), CZvrBufferedStream::kBufferSize), CZvrBufferedStream::kBufferSize);
    // A write of exactly a full buffer still stays buffered, so nothing new is written.
    EXPECT_EQ(stream.written.size(), 3u);
    stream.WriteByte('d');
    // The byte flushes the full buffer and, like any Write that does not fit, goes below on its
    // own.
    EXPECT_EQ(stream.written, (std::vector<std::string>{"hello!", first, second, full, "d"}));
}

TEST(ZvrBufferedStream, AByteTheLayerBelowRefusesRaises) {
    ScriptedStream stream;
    std::string full(CZvrBufferedStream::kBufferSize, 'c');
    stream.Write(full.data(), CZvrBufferedStream::kBufferSize);
    stream.refuseWrites = true;
    // With the buffer full, the byte needs the layer below, which now refuses, so WriteByte
    // raises.
    auto e = CatchZvr([&] { stream.WriteByte('d'); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to write byte to stream");
    EXPECT_EQ(e->GetOSError(), 0xFFFFFFFFu);
}

}  // namespace
