// GetEnvironmentVariableW, SetEnvironmentVariableW and ExpandEnvironmentStringsW.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "win32/core.h"

extern char** environ;

namespace {

// Each case leaves the process's environment as it found it: what it added goes, what it changed
// comes back.
class Environment : public ::testing::Test {
protected:
    void SetUp() override { before_ = Snapshot(); }
    // Names added during the test are unset first, then every saved value is written back, which
    // also restores variables the test deleted.
    void TearDown() override {
        for (const auto& [name, value] : Snapshot())
            if (!before_.count(name)) unsetenv(name.c_str());
        for (const auto& [name, value] : before_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Splits at the first '=', so values may themselves contain '='. Keys keep their exact case.
    static std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return vars;
    }
    std::map<std::string, std::string> before_;
};

std::u16string Get(const char16_t* name) {
    WCHAR buf[256];
    DWORD n = GetEnvironmentVariableW(name, buf, 256);
    return n ? std::u16string(buf, n) : u"<none>";
}

std::u16string Expand(const char16_t* src) {
    WCHAR buf[512];
    DWORD n = ExpandEnvironmentStringsW(src, buf, 512);
    // The count includes the NUL. A count above 512 is the size the expansion needed, so it is
    // treated as a failure.
    return n && n <= 512 ? std::u16string(buf, n - 1) : u"<fail>";
}

TEST_F(Environment, NamesIgnoreCaseAndKeepTheirSpelling) {
    // Lookup ignores case. Setting with another spelling updates the existing entry, keeps the
    // first spelling "HlCoreVar" and stores the value as UTF-8.
    ASSERT_TRUE(SetEnvironmentVariableW(u"HlCoreVar", u"first"));
    EXPECT_EQ(Get(u"HLCOREVAR"), u"first");
    EXPECT_EQ(Get(u"hlcorevar"), u"first");
    ASSERT_TRUE(SetEnvironmentVariableW(u"hlCOREvar", u"second \u00e9\U0001F600"));
    ASSERT_NE(std::getenv("HlCoreVar"), nullptr);
    EXPECT_STREQ(std::getenv("HlCoreVar"), "second \xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(std::getenv("hlCOREvar"), nullptr);
    EXPECT_EQ(Get(u"HLCOREVAR"), u"second \u00e9\U0001F600");

    // A null value deletes the variable; deleting it again fails with ERROR_ENVVAR_NOT_FOUND.
    EXPECT_TRUE(SetEnvironmentVariableW(u"HLCOREVAR", nullptr));
    EXPECT_EQ(std::getenv("HlCoreVar"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(u"HLCOREVAR", nullptr));  // nothing left to delete
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(Environment, ReturnConventions) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_CORE_SIZE", u"12345"));
    WCHAR buf[8] = {u'x', 0};
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", buf, 5), 6u);  // too small: the size with the NUL
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", nullptr, 0), 6u);
    // When the value fits, the return is its length without the NUL: 5 for "12345".
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_SIZE", buf, 6), 5u);
    EXPECT_EQ(std::u16string(buf), u"12345");

    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_MISSING", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_CORE_EMPTY", u""));
    // Presetting 123 shows the call clears the last error, which is how an empty value is told
    // apart from a missing one.
    SetLastError(123);
    EXPECT_EQ(GetEnvironmentVariableW(u"HL_CORE_EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), 0u);  // present but empty

    // An empty name or one containing '=' is rejected.
    for (const char16_t* bad : {u"", u"A=B"}) {
        SetLastError(0);
        EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
    EXPECT_EQ(GetEnvironmentVariableW(u"A=B", buf, 8), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(nullptr, buf, 8), 0u);
}

TEST_F(Environment, ExpandReferences) {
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
    // Trace of "%HL_CORE_NOPE%HlRoot%": NOPE is unknown, so "%HL_CORE_NOPE" is kept and the second
    // '%' opens "%HlRoot%", which gives /opt/x. A lone or unclosed '%' stays as written.
    for (const auto& c : cases) EXPECT_EQ(Expand(c.src), c.want);

    // "/opt/x" is 6 characters plus the NUL, so 7. A too-small buffer gets that size back and is
    // left unchanged.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%HLROOT%", nullptr, 0), 7u);
    WCHAR small[4] = {u'q', 0};
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%HLROOT%", small, 4), 7u);
    EXPECT_EQ(small[0], u'q');
    SetLastError(0);
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, small, 4), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Writers that grow the environment while readers look names up: every read of a variable set
// before the threads started finds its value, whatever the writers do meanwhile, and no write is
// lost. Under the sanitizers an unguarded reader would also touch a freed environment array.
TEST_F(Environment, ConcurrentReadersAndWriters) {
    // The writers each set 50 names ending in 1 to 50 x's, six times apiece, 100 names in all. Get
    // must return 6 for "steady", and the expansion must return 9 for "<steady>" plus its NUL.
    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_CORE_STEADY", u"steady"));
    std::atomic<int> wrongReads{0};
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
        threads.emplace_back([&wrongReads] {
            WCHAR buf[64];
            for (int i = 0; i < 300; ++i) {
                if (GetEnvironmentVariableW(u"hl_core_steady", buf, 64) != 6 || std::u16string(buf) != u"steady")
                    ++wrongReads;
                if (ExpandEnvironmentStringsW(u"<%Hl_Core_Steady%>", buf, 64) != 9 || std::u16string(buf) != u"<steady>")
                    ++wrongReads;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrongReads);
    // Every one of the 100 names must end up set, which shows that no write was lost.
    for (const char16_t* writer : {u"A", u"B"})
        for (size_t length = 1; length <= 50; ++length) {
            const std::u16string name = u"HL_CORE_GROW_" + std::u16string(writer) + std::u16string(length, u'x');
            EXPECT_EQ(Get(name.c_str()), u"v") << static_cast<char>(writer[0]) << length;
        }
}

}  // namespace
