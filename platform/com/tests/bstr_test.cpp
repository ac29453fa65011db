/*
 * Exercises the BSTR and task-memory functions and the two string wrapper classes through what
 * callers can observe. Each BSTR is checked through the 4-byte prefix just before its first
 * character, which counts bytes rather than characters, and through the NUL written after its
 * length. Large strings and task blocks are resized across several megabytes to show that kept
 * content survives and grown parts read as zeros. The wrapper tests check ownership: copies are
 * deep, Detach hands the string out, and a string written through the address slot becomes the
 * held one.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win32/atlbase.h"
#include "win32/comdef.h"

namespace {

// Reads the byte count stored in the four bytes before the first character; memcpy avoids assuming
// that address is aligned for a uint32_t read.
uint32_t Prefix(BSTR b) {
    uint32_t n;
    memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(BstrTest, LengthIsThePrefixAndEmbeddedNulsCount) {
    const WCHAR text[] = u"ab\0cd";
    // Five characters with a NUL at index 2, so the length must come from the prefix and not from
    // scanning for a terminator: 5 characters at 2 bytes each give the 10 checked below.
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(Prefix(b), 10u) << "the prefix counts bytes";
    EXPECT_EQ(std::u16string(b, 5), std::u16string(text, 5));
    EXPECT_EQ(b[5], u'\0') << "terminated after its length";
    SysFreeString(b);

    BSTR c = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(c), 5u);
    EXPECT_EQ(std::u16string(c), u"hello");
    SysFreeString(c);

    // An odd byte count: 3 bytes make one whole character (3 / 2 rounded down), and memcmp's
    // fourth byte is the NUL written right after the kept bytes.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(memcmp(odd, "abc", 4), 0) << "bytes kept, then a NUL";
    SysFreeString(odd);

    // A null source with a length gives a string of three characters without copying anything;
    // only the length is checked.
    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeroed), 3u);
    SysFreeString(zeroed);
}

TEST(BstrTest, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    // 0xFFFFFFFF characters would need twice as many bytes, which the 32-bit byte prefix cannot
    // hold, so the call returns null.
    EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr) << "a length beyond the 32-bit prefix";
}

TEST(BstrTest, ReAllocationAcceptsItsOwnCharacters) {
    BSTR b = SysAllocString(u"hello world");
    // The source points into the string being replaced, so its characters must still be readable
    // while the new string is built.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(std::u16string(b), u"world");
    // With a null source only the length changes: 7 characters, the first five still "world".
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 7));
    EXPECT_EQ(SysStringLen(b), 7u);
    EXPECT_EQ(std::u16string(b, 5), u"world") << "without a source the old characters stay";
    ASSERT_TRUE(SysReAllocStringLen(&b, u"hi", 2));
    EXPECT_EQ(std::u16string(b), u"hi");
    EXPECT_EQ(SysStringLen(b), 2u);
    // A null slot for the string is refused with FALSE.
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(b);
}

// Strings and task memory of several megabytes are blocks of their own that grow and shrink in
// place of a copy: what they held stays, a grown string reads as zeros past it.
TEST(BstrTest, LongStringsKeepTheirCharactersWhenResized) {
    // 3 MiB characters at 2 bytes each makes 6 MiB, in the size range the comment above calls a
    // block of its own.
    const UINT length = 3u << 20;  // 6 MiB
    BSTR b = SysAllocStringLen(nullptr, length);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), length);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[length - 1], 0);
    EXPECT_EQ(b[length], 0) << "terminated";
    // A repeating a..z pattern, so the expected character at any index i is 'a' + i % 26; index
    // 27, for example, holds 'b'.
    for (UINT i = 0; i < length; ++i) b[i] = static_cast<OLECHAR>(u'a' + i % 26);
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 2 * length));
    ASSERT_EQ(SysStringLen(b), 2 * length);
    EXPECT_EQ(b[length - 1], static_cast<OLECHAR>(u'a' + (length - 1) % 26));
    EXPECT_EQ(b[length], 0);
    EXPECT_EQ(b[2 * length - 1], 0);
    // Cut short and grown again: what lay past the cut reads as zeros, in the pages the block kept
    // as well as in the fresh ones.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, length - 1000));
    // After the cut to length - 1000, characters length - 1000 up to length were written earlier
    // and may lie in pages the block kept, yet the check below requires them and everything up to
    // the terminator at 3 * length to be zero.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 3 * length));
    EXPECT_EQ(b[length - 1001], static_cast<OLECHAR>(u'a' + (length - 1001) % 26));
    EXPECT_TRUE(std::all_of(b + length - 1000, b + 3 * length + 1, [](OLECHAR c) { return c == 0; }));
    // Shrinking to 5 keeps the pattern's first five characters, 'a' to 'e', and terminates the
    // string after them.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 5));
    EXPECT_EQ(std::u16string(b), u"abcde");
    BSTR copy = SysAllocStringLen(b, SysStringLen(b));
    EXPECT_EQ(std::u16string(copy), u"abcde");
    SysFreeString(copy);
    SysFreeString(b);

    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(100));
    ASSERT_NE(block, nullptr);
    memset(block, 7, 100);
    // From 100 bytes the block grows to 8 and 20 MiB, then shrinks to 5 MiB and 200 bytes; the
    // first 100 bytes of 7s must survive every step, including the steps from small to large and
    // back.
    for (size_t size : {size_t{8} << 20, size_t{20} << 20, size_t{5} << 20, size_t{200}}) {
        block = static_cast<unsigned char*>(CoTaskMemRealloc(block, size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], 7);
        EXPECT_EQ(block[99], 7);
    }
    CoTaskMemFree(block);
}

TEST(BstrTest, TaskMemory) {
    void* p = CoTaskMemAlloc(0);
    EXPECT_NE(p, nullptr);
    p = CoTaskMemRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 64);
    // A zero size frees the block and returns null, so p is not freed again afterwards.
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr) << "a zero size frees";
    CoTaskMemFree(nullptr);
}

TEST(BstrWrapperTest, BstrTIsAnOwnedValue) {
    _bstr_t empty;
    // A default _bstr_t holds no string at all, yet it compares equal to one holding the empty
    // string.
    EXPECT_EQ(static_cast<const WCHAR*>(empty), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_TRUE(empty == _bstr_t(u""));

    // The narrow literal is read as UTF-8, so ü and € each become one UTF-16 character: 8
    // characters, 9 once "!" is appended.
    _bstr_t utf8("Zürich €");
    EXPECT_EQ(std::u16string(utf8), u"Zürich €");
    _bstr_t copy = utf8;
    EXPECT_NE(static_cast<const WCHAR*>(copy), static_cast<const WCHAR*>(utf8)) << "copies are deep";
    EXPECT_TRUE(copy == utf8);
    copy += _bstr_t(u"!");
    EXPECT_EQ(std::u16string(copy), u"Zürich €!");
    EXPECT_EQ(copy.length(), 9u);

    BSTR out = copy.copy();
    EXPECT_EQ(SysStringLen(out), 9u);
    SysFreeString(out);
    // With false the wrapper takes over the given string instead of copying it; after Detach it
    // holds null and the caller must free the string.
    _bstr_t adopted(SysAllocString(u"mine"), false);
    EXPECT_EQ(std::u16string(adopted), u"mine");
    BSTR detached = adopted.Detach();
    EXPECT_EQ(static_cast<const WCHAR*>(adopted), nullptr);
    SysFreeString(detached);
    // GetAddress exposes the held string's slot; the wrapper then reads whatever string was stored
    // through it.
    _bstr_t slot(u"old");
    *slot.GetAddress() = SysAllocString(u"new");
    EXPECT_EQ(std::u16string(slot), u"new");
}

TEST(BstrWrapperTest, CComBSTROwnsItsString) {
    CComBSTR text(u"value");
    EXPECT_EQ(text.Length(), 5u);
    CComBSTR copy = text;
    // The copy holds a string of its own, at a different address.
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(text));
    BSTR out = nullptr;
    ASSERT_EQ(copy.CopyTo(&out), S_OK);
    EXPECT_EQ(std::u16string(out), u"value");
    SysFreeString(out);
    *&copy = SysAllocString(u"replaced");  // the held string is freed first
    EXPECT_EQ(std::u16string(copy), u"replaced");
    CComBSTR none;
    // An empty CComBSTR tests true with operator! and has length 0.
    EXPECT_TRUE(!none);
    EXPECT_EQ(none.Length(), 0u);
}

}  // namespace
