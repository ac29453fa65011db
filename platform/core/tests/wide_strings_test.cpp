/*
 * Checks the wide-string helpers: lstrlenW and lstrcpynW with their bounds and null inputs,
 * lstrcmpW and lstrcmpiW linguistic order tested both ways round, the ASCII-only folding and error
 * value of _wcsicmp and _wcsnicmp, and CharUpperW and CharLowerW both on buffers and on a single
 * character passed as a pointer value.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "win32/core.h"

namespace {

TEST(WideStrings, LengthAndBoundedCopy) {
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    WCHAR buf[4] = {u'x', u'x', u'x', u'x'};
    // The count includes the terminator, so 4 copies "abc" and then writes a terminator, cutting
    // the source.
    EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(lstrcpynW(buf, u"z", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"z");
    buf[0] = u'q';
    lstrcpynW(buf, u"abc", 0);  // nothing may be written
    EXPECT_EQ(buf[0], u'q');
    // A null destination or a null source returns null.
    EXPECT_EQ(lstrcpynW(nullptr, u"a", 4), nullptr);
    EXPECT_EQ(lstrcpynW(buf, nullptr, 4), nullptr);
}

TEST(WideStrings, LinguisticCompare) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        // Every case is also run with its arguments swapped and must give the negated cmp. The
        // accented case differs only in letter case, so lstrcmpiW gives 0 while lstrcmpW puts the
        // lower-case form first. A null string sorts before any text.
        int cmp, cmpi;
    } cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"a", u"B", -1, -1},  // letters before case: not the code-unit order
        {u"a", u"A", -1, 0},   // equal letters: lower case first
        {u"Ab", u"ac", -1, -1},
        {u"abc", u"ab", 1, 1},
        {u"\u00e9T\u00c9", u"\u00c9t\u00e9", -1, 0},
        {nullptr, u"a", -1, -1},
        {nullptr, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp);
        EXPECT_EQ(lstrcmpW(c.b, c.a), -c.cmp);
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi);
    }
}

TEST(WideStrings, CrtCompareFoldsAsciiOnly) {
    EXPECT_EQ(_wcsicmp(u"HeLLo", u"hello"), 0);
    EXPECT_LT(_wcsicmp(u"apple", u"Banana"), 0);
    EXPECT_GT(_wcsicmp(u"abc", u"ab"), 0);
    EXPECT_NE(_wcsicmp(u"\u00e9", u"\u00c9"), 0);  // the "C" locale folds nothing beyond ASCII
    // The first 7 units, "HEADER:", match without case; at 9 the differing 'x' and 'y' are
    // included.
    EXPECT_EQ(_wcsnicmp(u"HEADER: x", u"header: y", 7), 0);
    EXPECT_NE(_wcsnicmp(u"HEADER: x", u"header: y", 9), 0);
    errno = 0;
    EXPECT_EQ(_wcsicmp(nullptr, u"a"), _NLSCMPERROR);
    // A null argument returns _NLSCMPERROR and sets errno to EINVAL.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_wcsnicmp(u"a", nullptr, 1), _NLSCMPERROR);
    // A count of 0 compares nothing, so even two nulls are equal.
    EXPECT_EQ(_wcsnicmp(nullptr, nullptr, 0), 0);
}

TEST(WideStrings, CaseMapping) {
    WCHAR s[] = u"abc \u00e9\u00df\u0451 \U0001F600 xyz";
    EXPECT_EQ(CharUpperW(s), s);
    // ß has no single-unit capital and stays as it is. The emoji's surrogate pair also passes
    // through untouched, while é and ё map to É and Ё.
    EXPECT_EQ(std::u16string(s), u"ABC \u00c9\u00df\u0401 \U0001F600 XYZ");
    CharLowerW(s);
    EXPECT_EQ(std::u16string(s), u"abc \u00e9\u00df\u0451 \U0001F600 xyz");
    // One character carried in the pointer value.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'q')))),
              static_cast<uintptr_t>(u'Q'));
    // Mapping in the pointer-value form goes beyond ASCII too: 0x00C0 lowers to 0x00E0.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(0x00C0)))),
              0x00E0u);
    // A null pointer returns null.
    EXPECT_EQ(CharUpperW(nullptr), nullptr);
}

}  // namespace
