/*
 * Tests hl::FormatW and hl::FormatA, printf-style formatters that take typed arguments. Arguments
 * of the wrong type render as "(invalid)", missing ones render as nothing, and integer conversions
 * read 32 bits unless given a size prefix. The bounded forms VFormatW and VFormatA take a
 * FormatArg array and return the length written, or -1 when cut. They never split a character.
 * StringCchPrintfW and StringCchPrintfA map the same outcomes to HRESULTs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "hl/strings.h"
#include "win32/core.h"
#include "win32/format.h"

namespace {

using hl::FormatA;
using hl::FormatW;

TEST(Format, StringConversionsTakeWhateverWidthTheyAreGiven) {
    const char16_t* wide = u"w\u00e9";
    const char* narrow = "n\xc3\xa9";
    // In FormatW, %s, %ls and %ws take wide strings, while %hs and %S take UTF-8 narrow strings
    // that are converted. FormatA mirrors this, encoding wide arguments as UTF-8.
    EXPECT_EQ(FormatW(u"%s|%ls|%ws", wide, wide, wide), u"w\u00e9|w\u00e9|w\u00e9");
    EXPECT_EQ(FormatW(u"%hs|%S", narrow, narrow), u"n\u00e9|n\u00e9");
    // A narrow string given to a wide conversion is converted, not reinterpreted.
    EXPECT_EQ(FormatW(u"%s", narrow), u"n\u00e9");
    EXPECT_EQ(FormatA("%s|%hs|%ls|%S", narrow, narrow, wide, wide), "n\xc3\xa9|n\xc3\xa9|w\xc3\xa9|w\xc3\xa9");
    std::u16string owned = u"owned";
    // Owned std::u16string values are accepted too. Width 10 pads on the left, -6 pads on the
    // right, and .3 cuts to three characters.
    EXPECT_EQ(FormatW(u"[%10s][%-6s][%.3s]", owned, u"ab", u"abcdef"), u"[     owned][ab    ][abc]");
}

TEST(Format, IntegersFollowTheWindowsWidths) {
    struct Case {
        std::u16string got;
        const char16_t* want;
    } cases[] = {
        {FormatW(u"%d %i %u", -5, 7, 42u), u"-5 7 42"},
        {FormatW(u"%u", -1), u"4294967295"},
        {FormatW(u"%x %X %o", 255, 255, 8), u"ff FF 10"},
        {FormatW(u"%08X", -1), u"FFFFFFFF"},
        {FormatW(u"%08X", static_cast<HRESULT>(0x80004005u)), u"80004005"},
        {FormatW(u"%08X", 0x1234), u"00001234"},
        {FormatW(u"%#x %#X %#o %#x", 255, 255, 8, 0), u"0xff 0XFF 010 0"},
        {FormatW(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
        {FormatW(u"[%5d][%-5d][%05d][%-05d]", 42, 42, -42, 42), u"[   42][42   ][-0042][42   ]"},
        {FormatW(u"[%.3d][%8.3d][%.0d][%08.3d]", 7, 7, 0, 7), u"[007][     007][][     007]"},
        {FormatW(u"%ld %lu", static_cast<LONG>(-3), static_cast<DWORD>(3000000000u)), u"-3 3000000000"},
        {FormatW(u"%lld %llu", LLONG_MIN, ULLONG_MAX), u"-9223372036854775808 18446744073709551615"},
        {FormatW(u"%I64d %I64u %I64X", -1LL, 1ULL << 40, 0xABCDEF0123ULL), u"-1 1099511627776 ABCDEF0123"},
        {FormatW(u"%zu %Iu %I32d", static_cast<size_t>(1) << 33, static_cast<size_t>(7), -9), u"8589934592 7 -9"},
        {FormatW(u"%hd %hu %hhu", 70000, -1, 300), u"4464 65535 44"},
        // Without a size prefix a conversion reads 32 bits, as it does on the original.
        {FormatW(u"%d", 5000000000LL), u"705032704"},
        {FormatW(u"%d", static_cast<DWORD>(0xFFFFFFFFu)), u"-1"},
        // A narrower argument keeps its own value under a wider conversion.
        {FormatW(u"%llx %lld", -1, 0xFFFFFFFFu), u"ffffffff 4294967295"},
        {FormatW(u"%d %d", true, static_cast<short>(-2)), u"1 -2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, PointersAndAddresses) {
    const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x12345678ABCDull));
    // %p always prints 16 upper-case hex digits.
    EXPECT_EQ(FormatW(u"%p", p), u"000012345678ABCD");
    // "this = %08X" shows the low 32 bits of an address.
    EXPECT_EQ(FormatW(u"%08X", p), u"5678ABCD");
    EXPECT_EQ(FormatW(u"%p", nullptr), u"0000000000000000");
}

TEST(Format, Characters) {
    // %c takes char16_t, char or a plain integer code point. A code point above U+FFFF becomes a
    // surrogate pair.
    EXPECT_EQ(FormatW(u"%c%c%c", u'A', 'b', 0x00e9), u"Ab\u00e9");
    EXPECT_EQ(FormatW(u"%c", U'\U0001F600'), u"\U0001F600");
    EXPECT_EQ(FormatW(u"%hc%lc%C|%3c|%-3c|", 'x', u'y', 'z', 'r', 'l'), u"xyz|  r|l  |");
    // A lone byte such as 0xE9 is not valid UTF-8, so %hc renders U+FFFD.
    EXPECT_EQ(FormatW(u"%hc", '\xe9'), u"\ufffd");
    EXPECT_EQ(FormatA("%c%lc%C", 'a', u'\u00e9', U'\U0001F600'), "a\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Format, StarTakesWidthAndPrecisionFromArguments) {
    EXPECT_EQ(FormatW(u"[%*d]", 5, 42), u"[   42]");
    // A negative width from * means left-justify in that width.
    EXPECT_EQ(FormatW(u"[%*d]", -5, 42), u"[42   ]");
    EXPECT_EQ(FormatW(u"[%.*s]", 2, u"abcdef"), u"[ab]");
    EXPECT_EQ(FormatW(u"[%*.*s]", 4, 2, u"abcdef"), u"[  ab]");
    EXPECT_EQ(FormatW(u"[%.*s]", -1, u"abc"), u"[abc]");  // a negative precision is none
}

TEST(Format, PrecisionNeverReadsPastItsCountNorSplitsACharacter) {
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    // The precision bounds how far the source is read, so unterminated arrays are safe. %.2s on
    // "a" plus an emoji would split the surrogate pair, so only "a" is kept. %.2hs would split é's
    // two bytes. In FormatA, %.2ls allows two output bytes and "aé" needs three.
    EXPECT_EQ(FormatW(u"%.3s", unterminated), u"abc");
    const char unterminatedNarrow[2] = {'x', 'y'};
    EXPECT_EQ(FormatW(u"%.2hs", unterminatedNarrow), u"xy");
    EXPECT_EQ(FormatW(u"[%.2s]", u"a\U0001F600"), u"[a]");
    EXPECT_EQ(FormatW(u"[%.2hs]", "a\xc3\xa9"), u"[a]");
    EXPECT_EQ(FormatA("[%.2ls]", u"a\u00e9"), "[a]");
}

TEST(Format, MissingAndWrongArgumentsRenderSafely) {
    // Each missing argument, including one for *, renders as nothing.
    EXPECT_EQ(FormatW(u"a%sb%dc%*d"), u"abc");
    EXPECT_EQ(FormatW(u"%s and %s", u"one"), u"one and ");
    // A mismatched type renders as "(invalid)". Null pointers render as "(null)", which a
    // precision can cut, and a null format yields an empty string.
    EXPECT_EQ(FormatW(u"[%s]", 5), u"[(invalid)]");
    EXPECT_EQ(FormatW(u"[%d]", u"text"), u"[(invalid)]");
    EXPECT_EQ(FormatW(u"[%c]", "text"), u"[(invalid)]");
    EXPECT_EQ(FormatW(u"[%f]", u"text"), u"[(invalid)]");
    EXPECT_EQ(FormatW(u"[%s][%hs][%s]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr),
                      nullptr),
              u"[(null)][(null)][(null)]");
    EXPECT_EQ(FormatW(u"[%.3s]", static_cast<const char16_t*>(nullptr)), u"[(nu]");
    EXPECT_EQ(FormatW(u"%d", 2.9), u"2");  // a double for an integer conversion is truncated
    EXPECT_EQ(FormatA("%s", std::string("std")), "std");
    EXPECT_EQ(FormatW(nullptr, 1), u"");
}

TEST(Format, PercentUnknownAndCountConversions) {
    int count = 7;
    // %n prints nothing and leaves the pointed-to int alone. Unknown conversions, a trailing '%'
    // and "%5%" are copied as written.
    EXPECT_EQ(FormatW(u"100%% %n!", &count), u"100% !");
    EXPECT_EQ(count, 7);  // %n never writes
    EXPECT_EQ(FormatW(u"%y %", 1), u"%y %");
    EXPECT_EQ(FormatW(u"%5%"), u"%5%");
}

TEST(Format, HostileWidthsAreBounded) {
    // Widths are capped, so this output is 1048576 units, ending with the digit.
    std::u16string s = FormatW(u"%999999999999d", 1);
    EXPECT_EQ(s.size(), 1u << 20);
    EXPECT_EQ(s.back(), u'1');
    char16_t small[8];
    // Even an enormous width produces nothing without an argument, so 0 is written and nothing is
    // cut.
    EXPECT_EQ(hl::VFormatW(small, 8, u"%2147483647d", nullptr, 0), 0);  // no argument: nothing
}

TEST(Format, FloatingPoint) {
    // 2.005 is stored slightly below itself, so %.2f gives 2.00, and %-8.1f gives 2.2 for 2.25. An
    // integer given to %f is accepted as its value, so 3 prints as 3.0.
    EXPECT_EQ(FormatW(u"%f|%.2f|%8.3f|%-8.1f|", 3.14159, 2.005, -1.5, 2.25), u"3.141590|2.00|  -1.500|2.2     |");
    EXPECT_EQ(FormatW(u"%e|%E|%g|%G", 12345.678, 0.00012, 0.0001, 1e20), u"1.234568e+04|1.200000E-04|0.0001|1E+20");
    EXPECT_EQ(FormatW(u"%+.1f|%05.1f|%a", 1.0, 2.5, 1.0), u"+1.0|002.5|0x1p+0");
    EXPECT_EQ(FormatW(u"%.1f", 3), u"3.0");
    EXPECT_EQ(FormatA("%.3f", 0.5f), "0.500");
}

TEST(Format, BoundedFormsCutAtCharacterBoundaries) {
    char16_t w[5];
    // The buffer of 5 holds 4 characters and the NUL, and the return excludes the NUL. An
    // eight-character argument is cut to "abcd" and returns -1.
    EXPECT_EQ(hl::VFormatW(w, 5, u"abcd", nullptr, 0), 4);
    EXPECT_EQ(std::u16string(w), u"abcd");
    hl::FormatArg arg = hl::MakeFormatArg(u"abcdefgh");
    EXPECT_EQ(hl::VFormatW(w, 5, u"%s", &arg, 1), -1);
    EXPECT_EQ(std::u16string(w), u"abcd");

    char16_t three[3];
    // "a" plus a surrogate pair plus the NUL needs 4 units and the buffer has 3, so the pair is
    // dropped whole.
    EXPECT_EQ(hl::VFormatW(three, 3, u"a\U0001F600", nullptr, 0), -1);
    EXPECT_EQ(std::u16string(three), u"a");  // the high surrogate alone would be garbage
    char n[3];
    // "a" plus the two bytes of é needs 4 with the NUL, so only "a" fits. "ab" fits exactly, and a
    // buffer of 2 cannot hold é at all.
    EXPECT_EQ(hl::VFormatA(n, 3, "a\xc3\xa9z", nullptr, 0), -1);
    EXPECT_STREQ(n, "a");
    EXPECT_EQ(hl::VFormatA(n, 3, "ab\xc3\xa9", nullptr, 0), -1);
    EXPECT_STREQ(n, "ab");
    EXPECT_EQ(hl::VFormatA(n, 2, "\xc3\xa9", nullptr, 0), -1);
    EXPECT_STREQ(n, "");
    // A zero size or a null buffer fails with -1.
    EXPECT_EQ(hl::VFormatW(w, 0, u"x", nullptr, 0), -1);
    EXPECT_EQ(hl::VFormatW(nullptr, 4, u"x", nullptr, 0), -1);
    // A conversion with nothing to show does not count as cut.
    EXPECT_EQ(hl::VFormatW(w, 5, u"abcd%s", nullptr, 0), 4);
}

TEST(Format, StringCchPrintf) {
    WCHAR buf[8];
    // On overflow the buffer keeps 7 characters plus the NUL and the result is
    // STRSAFE_E_INSUFFICIENT_BUFFER. A zero size or a null buffer returns
    // STRSAFE_E_INVALID_PARAMETER.
    EXPECT_EQ(StringCchPrintfW(buf, 8, u"%ls-%d", u"ab", 12), S_OK);
    EXPECT_EQ(std::u16string(buf), u"ab-12");
    EXPECT_EQ(StringCchPrintfW(buf, 8, u"%ls", u"0123456789"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"0123456");
    EXPECT_EQ(StringCchPrintfW(buf, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(StringCchPrintfW(nullptr, 8, u"x"), STRSAFE_E_INVALID_PARAMETER);
    char a[4];
    EXPECT_EQ(StringCchPrintfA(a, 4, "%s", "abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(StringCchPrintfA(a, 4, "%03u", 7u), S_OK);
    EXPECT_STREQ(a, "007");
}

}  // namespace
