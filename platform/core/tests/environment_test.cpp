// GetEnvironmentVariableW, SetEnvironmentVariableW and ExpandEnvironmentStringsW.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "win32/core.h"

namespace {

std::u16string Get(const char16_t* name) {
    WCHAR buf[256];
    DWORD n = GetEnvironmentVariableW(name, buf, 256);
    return n ? std::u16string(buf, n) : u"<none>";
}

std::u16string Expand(const char16_t* src) {
    WCHAR buf[512];
    DWORD n = ExpandEnvironmentStringsW(src, buf, 512);
    return n && n <= 512 ? std::u16string(buf, n - 1) : u"<fail>";
}

TEST(Environment, NamesIgnoreCaseAndKeepTheirSpelling) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"HlCoreVar", u"first"));
    EXPECT_EQ(Get(u"HLCOREVAR"), u"first");
    EXPECT_EQ(Get(u"hlcorevar"), u"first");
    ASSERT_TRUE(SetEnvironmentVariableW(u"hlCOREvar", u"second \u00e9\U0001F600"));
    ASSERT_NE(std::getenv("HlCoreVar"), nullptr);
    EXPECT_STREQ(std::getenv("HlCoreVar"), "second \xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(std::getenv("hlCOREvar"), nullptr);
    EXPECT_EQ(Get(u"HLCOREVAR"), u"second \u00e9\U0001F600");

    EXPECT_TRUE(SetEnvironmentVariableW(u"HLCOREVAR", nullptr));
    EXPECT_EQ(std::getenv("HlCoreVar"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(u"HLCOREVAR", nullptr));  // nothing left to delete
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, ReturnConventions) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_CORE_SIZE", u"12345"));
    WCHAR buf[8] = {u'x', 0};
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", buf, 5), 6u);  // too small: the size with the NUL
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", nullptr, 0), 6u);
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", buf, 6), 5u);
    EXPECT_EQ(std::u16string(buf), u"12345");

    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_MISSING", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_CORE_EMPTY", u""));
    SetLastError(123);
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), 0u);  // present but empty

    for (const char16_t* bad : {u"", u"A=B"}) {
        SetLastError(0);
        EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
    EXPECT_EQ(GetEnvironmentVariableW(u"A=B", buf, 8), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(nullptr, buf, 8), 0u);
}

TEST(Environment, ExpandReferences) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"HlRoot", u"/opt/x"));
    struct Case {
        const char16_t* src;
        const char16_t* want;
    } cases[] = {
        {u"%HLROOT%/bin:%hlroot%", u"/opt/x/bin:/opt/x"},
        {u"%HL_CORE_NOPE%/bin", u"%HL_CORE_NOPE%/bin"},
        {u"%HL_CORE_NOPE%HlRoot%", u"%HL_CORE_NOPE/opt/x"},  // the second '%' may open the next reference
        {u"100% sure", u"100% sure"},
        {u"%%", u"%%"},
        {u"tail %HLROOT", u"tail %HLROOT"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.src), c.want);

    EXPECT_EQ(ExpandEnvironmentStringsW(u"%HLROOT%", nullptr, 0), 7u);
    WCHAR small[4] = {u'q', 0};
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%HLROOT%", small, 4), 7u);
    EXPECT_EQ(small[0], u'q');
    SetLastError(0);
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, small, 4), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Writers that grow the environment while readers look names up: under the sanitizers an
// unguarded reader would touch a freed environment array.
TEST(Environment, ConcurrentReadersAndWriters) {
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < 300; ++i) {
                std::u16string name = u"HL_CORE_GROW_" + std::u16string(1, static_cast<char16_t>(u'A' + w)) +
                                      std::u16string(static_cast<size_t>(i % 50) + 1, u'x');
                SetEnvironmentVariableW(name.c_str(), u"v");
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([] {
            WCHAR buf[64];
            for (int i = 0; i < 300; ++i) {
                GetEnvironmentVariableW(u"hl_core_grow_axxx", buf, 64);
                ExpandEnvironmentStringsW(u"%PATH%", buf, 64);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Get(u"HL_CORE_GROW_Ax"), u"v");
}

}  // namespace
