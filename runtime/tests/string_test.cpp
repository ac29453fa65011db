/*
 * Checks CZvrString, a UTF-16 string class, and CMBString, which converts UTF-16 to the locale's
 * multibyte encoding. The CZvrString cases pin printf-style Format and FormatS with their
 * 8191-character cut, case-insensitive comparison, ReplaceAll, IndexOf, Left and SubString, and
 * construction from narrow and wide text. Misuse raises CZvrException pointers whose location
 * names the _ZvrString operation. The CMBString cases run in a fixture that switches LC_CTYPE to
 * C.UTF-8 and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "MBString.h"
#include "ZvrString.h"
#include "zvr_test_support.h"

namespace {

TEST(ZvrString, FormatCutsAt8191Characters) {
    std::u16string longText(9000, u'a');
    CZvrString s(u"old");
    // The 9000-unit argument is longer than the limit, so the result is its first 8191 units and
    // "tail" is lost. The old text "old" is replaced, not appended to.
    s.Format(u"%s%s", longText, u"tail");
    EXPECT_EQ(s.GetLength(), 8191);
    EXPECT_EQ(s.Str(), longText.substr(0, 8191));

    // Exactly 8191 units fit whole, so the cut falls at 8191 and not one below.
    CZvrString exact = CZvrString::FormatS(u"%s", std::u16string(8191, u'b'));
    EXPECT_EQ(exact.GetLength(), 8191);
}

TEST(ZvrString, FormatTakesZvrStringsAndReplacesContents) {
    CZvrString folder(u"/opt/x");
    CZvrString s(u"previous");
    // %s here takes a CZvrString and %ls a wide literal. Both insert wide text, and the earlier
    // contents are replaced.
    s.Format(u"%s/%ls (%d)", folder, u"run.sh", 3);
    EXPECT_EQ(U8(s.GetString()), "/opt/x/run.sh (3)");
    // FormatS is the static form, which returns a new string.
    EXPECT_EQ(U8(CZvrString::FormatS(u"%08X", 0xBEEFu).GetString()), "0000BEEF");
}

TEST(ZvrString, CompareNoCase) {
    CZvrString s(u"Script.PS1");
    EXPECT_EQ(s.CompareNoCase(u"script.ps1"), 0);
    // "scripu" sorts after "Script.PS1" at the sixth unit, because 't' < 'u' once case is ignored.
    EXPECT_LT(s.CompareNoCase(u"scripu"), 0);
    // A string that extends a matching shorter one compares greater.
    EXPECT_GT(s.CompareNoCase(u"SCRIPT"), 0);
    // A null argument compares as -1 instead of raising.
    EXPECT_EQ(s.CompareNoCase(nullptr), -1);
}

TEST(ZvrString, ReplaceAllDoesNotRescanInsertedText) {
    struct Case {
        const char16_t *text, *from, *to, *expected;
    } cases[] = {
        {u"aaa", u"a", u"aa", u"aaaaaa"},
        {u"cmd /c !s", u"!s", u"%s", u"cmd /c %s"},
        {u"!s and !s", u"!s", u"", u" and "},
        {u"abc", u"", u"x", u"abc"},
        {u"", u"a", u"b", u""},
    };
    // Each 'a' becomes "aa" without the inserted text being searched again, so "aaa" becomes six
    // a's. The "%s" replacement is inserted literally, an empty replacement deletes, an empty
    // search string leaves the text as it was, and an empty text stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(U8(CZvrString(c.text).ReplaceAll(c.from, c.to).GetString()), U8(c.expected)) << U8(c.text);
}

TEST(ZvrString, NullArgumentsRaiseUnexpected) {
    struct Case {
        std::function<void()> call;
        const char* message;
        const char* operation;
    } cases[] = {
        {[] { CZvrString(u"x").ReplaceAll(nullptr, u"y"); }, "lpszOld cannot be NULL", "ReplaceAll"},
        {[] { CZvrString(u"x").ReplaceAll(u"x", nullptr); }, "lpszNew cannot be NULL", "ReplaceAll"},
        {[] { CZvrString(u"x").IndexOf(nullptr, 0); }, "argument lpsz cannot be NULL", "IndexOf(str)"},
    };
    for (const Case& c : cases) {
        auto e = CatchZvr(c.call);
        ASSERT_TRUE(e) << c.message;
        EXPECT_EQ(U8(e->GetMessage()), c.message);
        EXPECT_EQ(e->GetOSError(), 0x8000FFFFu);
        std::string location = U8(e->GetLocation());
        // find only requires the operation's rethrow somewhere in the chain, unlike the index
        // checks below, which need it last.
        EXPECT_NE(location.find(std::string("\r\n\tre-throw at _ZvrString::") + c.operation), std::string::npos)
            << location;
    }
}

TEST(ZvrString, IndexOfAndSubStrings) {
    CZvrString s(u"hello");
    // The search starts at the given index inclusively, so from 3 it finds the second 'l'.
    EXPECT_EQ(s.IndexOf(u"l", 0), 2);
    EXPECT_EQ(s.IndexOf(u"l", 3), 3);
    // From index 4 only "o" remains, too short for "lo".
    EXPECT_EQ(s.IndexOf(u"lo", 4), -1);
    EXPECT_EQ(s.IndexOf(u"o", 5), -1);
    // An empty needle matches at the end index 5 instead of raising.
    EXPECT_EQ(s.IndexOf(u"", 5), 5);
    EXPECT_EQ(U8(s.Left(5).GetString()), "hello");
    EXPECT_EQ(U8(s.Left(0).GetString()), "");
    EXPECT_EQ(U8(s.SubString(1).GetString()), "ello");
    // Starting at the length gives an empty string, not an error.
    EXPECT_EQ(U8(s.SubString(5).GetString()), "");
    EXPECT_EQ(U8(s.SubString(1, 3).GetString()), "ell");
    // A count that reaches past the end is clipped: from 3 with a count of 100 the result is "lo".
    EXPECT_EQ(U8(s.SubString(3, 100).GetString()), "lo");
    CZvrString out(u"unchanged?");
    // Index 5 with a count of 2 writes an empty string into out, replacing its earlier text.
    s.GetSubString(5, 2, out);
    EXPECT_EQ(U8(out.GetString()), "");
}

TEST(ZvrString, IndexChecksRaiseInvalidParameter) {
    constexpr const char* kLarger = "The index or count value is larger than the string length";
    constexpr const char* kNegative = "The index or count value is less than zero";
    CZvrString s(u"hello");
    CZvrString out;
    struct Case {
        std::function<void()> call;
        const char* message;
        const char* operation;
    } cases[] = {
        {[&] { s.IndexOf(u"h", 6); }, kLarger, "IndexOf(str)"},
        {[&] { s.IndexOf(u"h", -1); }, kNegative, "IndexOf(str)"},
        {[&] { s.Left(-1); }, kNegative, "Left"},
        {[&] { s.Left(6); }, kLarger, "Left"},
        {[&] { s.SubString(6); }, kLarger, "SubString"},
        {[&] { s.SubString(-2); }, kNegative, "SubString"},
        {[&] { s.SubString(6, 1); }, kLarger, "SubString(count)"},
        {[&] { s.SubString(0, -1); }, kNegative, "SubString(count)"},
        {[&] { s.GetSubString(-1, 1, out); }, kNegative, "GetSubString"},
    };
    // On the five-unit "hello", index 6 is too large while 5 is allowed, as the test above shows.
    // Any negative index or count raises the other message.
    for (const Case& c : cases) {
        auto e = CatchZvr(c.call);
        ASSERT_TRUE(e) << c.operation;
        EXPECT_EQ(U8(e->GetMessage()), c.message) << c.operation;
        EXPECT_EQ(e->GetOSError(), 87u);
        std::string location = U8(e->GetLocation());
        EXPECT_TRUE(location.ends_with(std::string("\r\n\tre-throw at _ZvrString::") + c.operation)) << location;
    }
}

TEST(ZvrString, ConversionsFromNarrowAndWide) {
    EXPECT_EQ(U8(CZvrString("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80").GetString()), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_EQ(CZvrString("\xF0\x9F\x98\x80").GetLength(), 2);  // a surrogate pair
    // Null narrow and wide pointers both give empty strings.
    EXPECT_TRUE(CZvrString(static_cast<LPCSTR>(nullptr)).IsEmpty());
    EXPECT_TRUE(CZvrString(static_cast<LPCWSTR>(nullptr)).IsEmpty());
    EXPECT_TRUE(CZvrString("").IsEmpty());
    EXPECT_TRUE(CZvrString(u"a") == u"a");
    // A default string compares equal to a null pointer.
    EXPECT_TRUE(CZvrString() == static_cast<LPCWSTR>(nullptr));
    // operator+ mixes CZvrString values with wide literals.
    EXPECT_EQ(U8((CZvrString(u"a") + u"b" + CZvrString(u"c")).GetString()), "abc");
}

// The conversion follows the current locale; these cases need a UTF-8 one whatever the environment says.
class MBString : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        // ASSERT in SetUp ends the test when C.UTF-8 is unavailable.
        ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    }
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(MBString, ConvertsToLocaleMultibyte) {
    EXPECT_STREQ(CMBString(u"plain").GetString(), "plain");
    EXPECT_STREQ(CMBString(u"gr\u00FC\u00DF \U0001F600").GetString(), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    // A null input gives an empty string, not a null pointer.
    EXPECT_STREQ(CMBString(nullptr).GetString(), "");
    EXPECT_STREQ(CMBString(u"").GetString(), "");
}

TEST_F(MBString, UnconvertibleTextRaises) {
    // A lone high surrogate between 'a' and 'b' cannot be encoded.
    const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
    // The object is never used, because constructing it is the operation under test.
    auto e = CatchZvr([&] { CMBString converted(loneSurrogate); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to convert Unocode string to multi-byte");
    EXPECT_EQ(e->GetOSError(), 1113u);
    EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CMBString::CMBString"));
}

}  // namespace
