// MultiByteToWideChar and WideCharToMultiByte.
#include <gtest/gtest.h>

#include <string>

#include "win32/core.h"

namespace {

// Two passes: a size query, then a fill that must report the same count. The explicit length means
// no NUL is converted or counted.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n == 0) return u"<fail>";
    std::u16string out(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    return out;
}

// Passes defaultChar and used through both passes, so the flag reflects the fill pass.
std::string ToBytes(UINT cp, const std::u16string& text, DWORD flags = 0, LPCSTR defaultChar = nullptr,
                    BOOL* used = nullptr) {
    int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, used);
    if (n == 0) return "<fail>";
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                                  used),
              n);
    return out;
}

TEST(MultiByteToWideChar, Utf8AndTheAnsiCodePage) {
    // The ANSI page is UTF-8 here, so CP_ACP and CP_OEMCP decode UTF-8 bytes as well.
    EXPECT_EQ(GetACP(), 65001u);
    // -1 means NUL-terminated, and the NUL is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", -1, nullptr, 0), 3);
    WCHAR buf[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xc3\xa9", -1, buf, 8), 3);
    EXPECT_EQ(std::u16string(buf), u"h\u00e9");
    // One four-byte sequence becomes two UTF-16 units.
    EXPECT_EQ(ToWide(CP_UTF8, "\xf0\x9f\x98\x80"), u"\U0001F600");  // a surrogate pair
    EXPECT_EQ(ToWide(CP_OEMCP, "x\xe2\x82\xac"), u"x\u20ac");
}

TEST(MultiByteToWideChar, InvalidInputAndShortBuffers) {
    // By default an invalid byte becomes U+FFFD; MB_ERR_INVALID_CHARS turns that into a failure
    // instead.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xff" "b"), u"a\ufffd" u"b");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(ToWide(CP_UTF8, "ok\xef\xbf\xbd", MB_ERR_INVALID_CHARS), u"ok\ufffd");  // a real U+FFFD is valid

    WCHAR two[2];
    SetLastError(0);
    // "abc" needs 3 units and the buffer holds 2, so nothing is returned.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, two, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // A null source, a zero length, a length below -1 and an unknown page each fail as a parameter
    // error. MB_PRECOMPOSED with UTF-8 fails as a flags error.
    struct Bad {
        UINT cp;
        DWORD flags;
        const char* src;
        int cb;
        DWORD error;
    } bad[] = {
        {CP_UTF8, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "abc", 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "abc", -2, ERROR_INVALID_PARAMETER},
        {12345, 0, "abc", 3, ERROR_INVALID_PARAMETER},
        {CP_UTF8, MB_PRECOMPOSED, "abc", 3, ERROR_INVALID_FLAGS},
    };
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.src, b.cb, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), b.error) << b.cp;
    }
}

TEST(MultiByteToWideChar, Utf16AndIconvCodePages) {
    // The two UTF-16 pages differ only in byte order: the euro sign is "\xac\x20" in little-endian
    // and "\x20\xac" in big-endian.
    EXPECT_EQ(ToWide(CP_UTF16LE, std::string("a\0\xac\x20", 4)), u"a\u20ac");
    EXPECT_EQ(ToWide(CP_UTF16BE, std::string("\0a\x20\xac", 4)), u"a\u20ac");
    // Each of the single-byte pages maps one byte to one unit through its own table.
    EXPECT_EQ(ToWide(1252, "\x80 caf\xe9"), u"\u20ac caf\u00e9");
    EXPECT_EQ(ToWide(850, "\x82"), u"\u00e9");
    EXPECT_EQ(ToWide(28591, "\xe9"), u"\u00e9");
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_TRUE(IsValidCodePage(65001));
    EXPECT_FALSE(IsValidCodePage(12345));
    // CP_ACP is a selector rather than a code page, so it is not valid on its own.
    EXPECT_FALSE(IsValidCodePage(CP_ACP));
}

TEST(WideCharToMultiByte, Utf8) {
    // Counting with -1: h takes 1 byte, é 2, the emoji 4 and the NUL 1, making 8.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\U0001F600", -1, nullptr, 0, nullptr, nullptr), 8);
    EXPECT_EQ(ToBytes(CP_UTF8, u"h\u00e9\U0001F600"), "h\xc3\xa9\xf0\x9f\x98\x80");
    // An unpaired surrogate becomes U+FFFD, or fails when asked to.
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(u"a") + char16_t(0xD800)), "a\xef\xbf\xbd");
    SetLastError(0);
    const char16_t lone[] = {u'a', 0xDC00};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // UTF-8 has no default character.
    BOOL used = FALSE;
    SetLastError(0);
    // Explicit CP_UTF8 rejects a used-flag pointer even on a size query.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    char small[3];
    SetLastError(0);
    // Two é need 4 bytes, one more than the buffer holds.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\u00e9", 2, small, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(WideCharToMultiByte, DefaultCharacters) {
    BOOL used = TRUE;
    // Through CP_ACP the UTF-8 encoder accepts the flag: it is cleared when every unit converts,
    // and a lone surrogate becomes '?' with the flag set.
    EXPECT_EQ(ToBytes(CP_ACP, u"\u00e9", 0, nullptr, &used), "\xc3\xa9");
    EXPECT_FALSE(used);
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(ToBytes(CP_ACP, std::u16string(lone, 3), 0, nullptr, &used), "x?y");
    EXPECT_TRUE(used);
    // The euro sign has a byte in 1252, while the emoji, one character in two units, becomes a
    // single "#".
    EXPECT_EQ(ToBytes(1252, u"\u20ac\U0001F600z", 0, "#", &used), "\x80#z");
    EXPECT_TRUE(used);
    // é exists in 1252, so forbidding best-fit mappings changes nothing and no default is used.
    EXPECT_EQ(ToBytes(1252, u"caf\u00e9", WC_NO_BEST_FIT_CHARS, nullptr, &used), "caf\xe9");
    EXPECT_FALSE(used);
    EXPECT_EQ(ToBytes(CP_UTF16LE, u"a\u20ac"), std::string("a\0\xac\x20", 4));
}

}  // namespace
