/*
 * Checks CZvrTextEncodingCodePage, which turns locale multibyte bytes read from a CZvrStream into
 * UTF-16 units and writes UTF-16 back as locale bytes. CZvrMemoryStream serves as both byte source
 * and sink. The fixture switches LC_CTYPE to C.UTF-8 for each test and restores the earlier locale
 * afterwards, so the byte sequences decode the same in any environment. The cases cover ReadChar
 * one character at a time, including a four-byte sequence that comes back as a surrogate pair, and
 * WriteChar and WriteString output. They also cover errors raised as CZvrException pointers and
 * caught with CatchZvr, and how ReadString handles its maximum, long input and a null target.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "ZvrStream.h"
#include "zvr_test_support.h"

namespace {

// The conversions follow the caller's locale; these tests decode UTF-8.
class ZvrTextEncodingCodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a null locale argument setlocale only queries. The name is copied into a
        // std::string at once because the pointer setlocale returns can be overwritten by the next
        // setlocale call.
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        // An ASSERT in SetUp stops the test when the system lacks C.UTF-8, instead of running the
        // byte cases under a locale with other meanings.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    // Puts back the LC_CTYPE saved in SetUp, so later tests in the same binary see the process's
    // original locale.
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

    // A memory stream holding `bytes`, positioned at the start.
    static void Load(CZvrMemoryStream& stream, const std::string& bytes) {
        // Write leaves the position after the last byte. Without the rewind the first read would
        // find nothing left.
        stream.Write(bytes.data(), static_cast<int>(bytes.size()));
        stream.SetPosition(0);
    }
    static std::string Contents(CZvrMemoryStream& stream) {
        // Copies the block from its start up to GetLength, whatever the current position is.
        return std::string(reinterpret_cast<const char*>(stream.GetData()), static_cast<size_t>(stream.GetLength()));
    }

    // Each TEST_F builds a fresh fixture, so each test starts with a fresh encoder that it reuses
    // for all its calls.
    CZvrTextEncodingCodePage encoding_;

private:
    // Holds a copy of the earlier locale name, not the pointer setlocale returned.
    std::string saved_;
};

// A memory stream that takes no bytes.
class RefusingStream : public CZvrMemoryStream {
public:
    // Reports zero bytes taken for every write, which lets the tests reach the encoder's
    // write-failure errors.
    int Write(const void*, int) override { return 0; }
};

TEST_F(ZvrTextEncodingCodePageTest, ReadCharDecodesOneCharacterAtATime) {
    CZvrMemoryStream stream;
    // The ten bytes hold a one-, two-, three- and four-byte character. The NUL is appended
    // separately because a literal would end there, and then 'z' follows it.
    Load(stream, std::string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10) + std::string(1, '\0') + "z");
    // position is the stream offset expected after each call. For example, the three-byte
    // character starts at offset 3 and ends at 6, and the four-byte one ends at 10 with both
    // surrogate halves returned by a single call.
    struct Expected {
        WCHAR character;
        WCHAR second;
        int32_t position;
    } expected[] = {
        {u'A', 0, 1}, {0x00E9, 0, 3}, {0x20AC, 0, 6}, {0xD83D, 0xDE00, 10}, {0, 0, 11}, {u'z', 0, 12},
    };
    for (const Expected& e : expected) {
        // The 0xFFFF sentinels show that ReadChar sets second to 0 for a one-unit character
        // instead of leaving it untouched.
        WCHAR character = 0xFFFF, second = 0xFFFF;
        ASSERT_TRUE(encoding_.ReadChar(&stream, &character, &second)) << e.position;
        EXPECT_EQ(character, e.character) << e.position;
        EXPECT_EQ(second, e.second) << e.position;
        EXPECT_EQ(stream.GetPosition(), e.position);
    }
    WCHAR character = 0;
    // At the end of the data ReadChar returns false instead of raising. The pointer for the second
    // unit may be null.
    EXPECT_FALSE(encoding_.ReadChar(&stream, &character, nullptr));
}

TEST_F(ZvrTextEncodingCodePageTest, ReadCharGivesUpAfterEightBytesWithoutACharacter) {
    CZvrMemoryStream stream;
    // Nine bytes that never form a character, one more than the eight-byte limit, so the limit is
    // reached before the data runs out.
    Load(stream, std::string(9, '\xFF'));
    WCHAR character = 0;
    auto e = CatchZvr([&] { encoding_.ReadChar(&stream, &character, nullptr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Invalid multibyte sequence found");
    EXPECT_EQ(e->GetOSError(), 13u);
    // The location chain ends with the rethrow from ReadChar.
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrTextEncodingCodePage::ReadChar"));
    // The position is left after the eight bytes consumed while trying. It is not rewound, so the
    // ninth byte is still unread.
    EXPECT_EQ(stream.GetPosition(), 8);

    // A character cut off by the end of the data is no character.
    CZvrMemoryStream cut;
    Load(cut, "\xE2\x82");
    // This returns false, unlike the invalid run above, which raises.
    EXPECT_FALSE(encoding_.ReadChar(&cut, &character, nullptr));
}

TEST_F(ZvrTextEncodingCodePageTest, WriteCharAndWriteStringWriteTheLocaleBytes) {
    struct Case {
        WCHAR character;
        std::string bytes;
    } cases[] = {{u'A', "A"}, {0x00E9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0, std::string(1, '\0')}};
    for (const Case& c : cases) {
        CZvrMemoryStream stream;
        encoding_.WriteChar(c.character, &stream);
        EXPECT_EQ(Contents(stream), c.bytes) << int(c.character);
        // Rewinds the same stream so that each WriteChar output must round-trip through ReadChar.
        stream.SetPosition(0);
        WCHAR back = 0xFFFF;
        ASSERT_TRUE(encoding_.ReadChar(&stream, &back, nullptr));
        EXPECT_EQ(back, c.character);
    }

    // A surrogate pair in a text is one character.
    const std::u16string text = u"caf\u00E9 \U0001F600!";
    CZvrMemoryStream stream;
    // WriteString takes a NUL-terminated pointer, so the text cannot hold an embedded NUL.
    encoding_.WriteString(&stream, text.c_str());
    EXPECT_EQ(Contents(stream), "caf\xC3\xA9 \xF0\x9F\x98\x80!");
    stream.SetPosition(0);
    WCHAR buffer[32];
    int count = -1;
    // ReadString returns the buffer it was given. count is in UTF-16 units: five for "café ", two
    // for the emoji and one for "!", eight in all, which equals text.size().
    EXPECT_EQ(encoding_.ReadString(buffer, &stream, 32, &count), buffer);
    // Building a u16string from buffer relies on ReadString ending the text with a NUL.
    EXPECT_EQ(std::u16string(buffer), text);
    EXPECT_EQ(count, static_cast<int>(text.size()));
}

TEST_F(ZvrTextEncodingCodePageTest, WritingFailsForLoneSurrogatesAndStreamsThatRefuseBytes) {
    // Each half of a surrogate pair written alone raises, and the length check below shows that no
    // byte reaches the stream.
    for (WCHAR lone : {WCHAR{0xD83D}, WCHAR{0xDE00}}) {
        CZvrMemoryStream stream;
        auto e = CatchZvr([&] { encoding_.WriteChar(lone, &stream); });
        ASSERT_TRUE(e) << int(lone);
        EXPECT_EQ(U8(e->GetMessage()), "Unable to convert unicode character");
        EXPECT_EQ(e->GetOSError(), 1113u);
        EXPECT_EQ(stream.GetLength(), 0);
    }
    // A low surrogate before a high one is no pair, so WriteString rejects it even though both
    // halves are present.
    const WCHAR reversed[] = {0xDE00, 0xD83D, 0};
    CZvrMemoryStream stream;
    auto e = CatchZvr([&] { encoding_.WriteString(&stream, reversed); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to convert unicode character");
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrTextEncodingCodePage::WriteString"));

    struct Case {
        const char16_t* text;
        const char* message;
    } cases[] = {{u"A", "Unable to write character into the stream."},
                 {u"\u00E9", "Unable to write sequence of characters into the stream."}};
    // The one-byte 'A' and the two-byte 'é' give different messages. For each text, WriteChar and
    // WriteString must raise the same message. Both texts are one unit long, so c.text[0] is the
    // whole text.
    for (const Case& c : cases) {
        RefusingStream refusing;
        e = CatchZvr([&] { encoding_.WriteChar(c.text[0], &refusing); });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), c.message);
        EXPECT_EQ(e->GetOSError(), 0xFFFFFFFFu);
        e = CatchZvr([&] { encoding_.WriteString(&refusing, c.text); });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), c.message);
    }
}

TEST_F(ZvrTextEncodingCodePageTest, ReadStringStopsOneCharacterBeforeTheMaximumAndLeavesTheRest) {
    CZvrMemoryStream stream;
    // The literal is split because a hex escape takes every hex digit that follows, and 'c', 'd'
    // and 'e' are hex digits. The bytes decode to a, b, é, c, d, a two-unit emoji and e.
    Load(stream, "ab\xC3\xA9" "cd\xF0\x9F\x98\x80" "e");
    WCHAR buffer[8];
    int count = -1;
    // The maximum of 4 includes the terminator, so at most three units are read: a, b and é, with
    // count 3.
    encoding_.ReadString(buffer, &stream, 4, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::u16string(buffer), u"ab\u00E9");
    encoding_.ReadString(buffer, &stream, 4, &count);  // the pair does not fit after "cd"
    // The emoji's bytes stay in the stream, and the next call starts with them.
    EXPECT_EQ(std::u16string(buffer), u"cd");
    encoding_.ReadString(buffer, &stream, 8, &count);
    EXPECT_EQ(std::u16string(buffer), u"\U0001F600e");
    // Two units for the emoji plus one for e.
    EXPECT_EQ(count, 3);
    encoding_.ReadString(buffer, &stream, 8, &count);
    // At the end of the data ReadString returns an empty terminated string with count 0 instead of
    // raising.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(ZvrTextEncodingCodePageTest, ReadStringDecodesCharactersAcrossChunksAndAllocatesWhenGivenNoBuffer) {
    std::string bytes;
    std::u16string expected;
    // The 3000 characters cycle through three-, two- and one-byte forms, 6000 bytes in all, so the
    // reads must keep sequences whole across a long input.
    for (int i = 0; i < 3000; ++i) {
        bytes += (i % 3 == 0) ? "\xE2\x82\xAC" : (i % 3 == 1) ? "\xC3\xA9" : "x";
        expected += (i % 3 == 0) ? u'\u20AC' : (i % 3 == 1) ? u'\u00E9' : u'x';
    }
    // The embedded NUL must come back as a unit and must not end the read. count is then 3000 + 1
    // + 3 = 3004.
    bytes += std::string(1, '\0') + "end";
    expected += std::u16string(1, u'\0') + u"end";
    CZvrMemoryStream stream;
    Load(stream, bytes);
    int count = -1;
    // A null target makes ReadString allocate the string. The test releases it with std::free.
    WCHAR* text = encoding_.ReadString(nullptr, &stream, 10000, &count);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    EXPECT_EQ(std::u16string(text, static_cast<size_t>(count)), expected);
    // The allocated string is also NUL-terminated, just after count units.
    EXPECT_EQ(text[count], 0);
    std::free(text);
}

TEST_F(ZvrTextEncodingCodePageTest, ReadStringRefusesInvalidRunsButEndsAtATrailingFragment) {
    struct Case {
        std::string bytes;
        const char16_t* text;  // null: the read raises
    } cases[] = {
        {"ab\xE2\x82", u"ab"},
        {"ab\xFF", u"ab"},
        {"ab\xFF\xFF\xFF", u"ab"},
        {"ab\xFF" "cdef", nullptr},
        {"ab\xE2\x82" "cd", nullptr},
    };
    // The first three cases have the bad bytes at the very end and return the text before them.
    // The last two have more bytes after the bad ones and raise. For example, 'ab' then 0xFF then
    // 'cdef' raises, while 'ab' followed by three 0xFF bytes returns 'ab'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CZvrMemoryStream stream;
        Load(stream, c.bytes);
        WCHAR buffer[16];
        // count starts at -1 so the later checks show that ReadString set it.
        int count = -1;
        // A failing read into a string of its own frees it (the sanitizer build's leak check sees it).
        WCHAR* target = c.text ? buffer : nullptr;
        auto e = CatchZvr([&] { encoding_.ReadString(target, &stream, 16, &count); });
        if (!c.text) {
            ASSERT_TRUE(e);
            EXPECT_EQ(U8(e->GetMessage()), "Invalid multibyte sequence found");
            EXPECT_EQ(e->GetOSError(), 13u);
            EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrTextEncodingCodePage::ReadString"));
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so e is dereferenced only
        // when it is non-null.
        ASSERT_FALSE(e) << U8(e->GetDescription());
        EXPECT_EQ(std::u16string(buffer), c.text);
        EXPECT_EQ(count, static_cast<int>(std::u16string(c.text).size()));
    }

    // No room for even the terminator: nothing is read.
    CZvrMemoryStream stream;
    Load(stream, "abc");
    int count = -1;
    // With no buffer given, nothing is allocated either, and the result is null.
    EXPECT_EQ(encoding_.ReadString(nullptr, &stream, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    // Position 0 shows that no byte was consumed.
    EXPECT_EQ(stream.GetPosition(), 0);
}

}  // namespace
