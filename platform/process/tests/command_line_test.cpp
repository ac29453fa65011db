// CommandLineToArgvW and the quoting that GetCommandLineW uses when it joins arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hl/strings.h"
#include "process/process_internal.h"
#include "win32/process.h"

namespace {

std::vector<std::u16string> Split(const char16_t* line) {
    int n = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &n);
    std::vector<std::u16string> words;
    if (!argv) return words;
    for (int i = 0; i < n; ++i) words.emplace_back(argv[i]);
    EXPECT_EQ(argv[n], nullptr);
    LocalFree(argv);
    return words;
}

struct Case {
    const char16_t* line;
    std::vector<std::u16string> words;
};

TEST(CommandLineToArgvW, FollowsTheWindowsArgumentRules) {
    const Case cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"prog\ta  \t b  ", {u"prog", u"a", u"b"}},
        // The program name: up to its closing quote or first blank; backslashes are plain.
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        {u"C:\\dir\\\"x y", {u"C:\\dir\\\"x", u"y"}},
        {u"\"a b\"c d", {u"a b", u"c", u"d"}},
        {u" a b", {u"", u"a", u"b"}},
        {u"\"unclosed name", {u"unclosed name"}},
        // Then: 2n backslashes and a quote give n backslashes and toggle quoting ...
        {u"p a\\\\\\\\\"b c\"", {u"p", u"a\\\\b c"}},
        // ... 2n+1 give n backslashes and a literal quote ...
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {u"p \\\"", {u"p", u"\""}},
        // ... and backslashes before anything else are literal.
        {u"p a\\\\b c\\", {u"p", u"a\\\\b", u"c\\"}},
        {u"p \"a b\" c", {u"p", u"a b", u"c"}},
        {u"p \"a\"\"b\" c", {u"p", u"a\"b c"}},  // the pair closes; the last quote opens again
        {u"p \"\"\"\"", {u"p", u"\""}},
        {u"p \"\" x", {u"p", u"", u"x"}},
        {u"p a\"b c\"d e", {u"p", u"ab cd", u"e"}},
        {u"p \"open to the end", {u"p", u"open to the end"}},
        {u"p \u00e9\u4e2d \U0001F600", {u"p", u"\u00e9\u4e2d", u"\U0001F600"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.words) << hl::Utf16ToUtf8(c.line);
}

TEST(CommandLineToArgvW, RunsOfQuotesCountInThrees) {
    const Case cases[] = {
        // Outside quotes: 3n quotes give n, 3n+1 give n and open a quoted string, 3n+2 give n.
        {u"exe three\"\"\"quotes next", {u"exe", u"three\"quotes", u"next"}},
        {u"exe a\"\"\"\"\"\"b c", {u"exe", u"a\"\"b", u"c"}},
        {u"exe a\"b c\" d", {u"exe", u"ab c", u"d"}},
        {u"exe a\"\"\"\"b c\" d", {u"exe", u"a\"b c", u"d"}},
        {u"exe a\"\"b c", {u"exe", u"ab", u"c"}},
        {u"exe a\"\"\"\"\"b c", {u"exe", u"a\"b", u"c"}},
        {u"exe \"\" x", {u"exe", u"", u"x"}},
        // Inside, the opening quote counts with the run: 1+3n give n and stay inside, 1+3n+1 give
        // n and close, 1+3n+2 give n+1 and close.
        {u"exe \"a b\"\"\"c d\" e", {u"exe", u"a b\"c d", u"e"}},
        {u"exe \"a\" b", {u"exe", u"a", u"b"}},
        {u"exe \"a\"\"\"\" b", {u"exe", u"a\"", u"b"}},
        {u"exe \"two\"\" next", {u"exe", u"two\"", u"next"}},
        {u"exe \"a\"\"\"\"\" b", {u"exe", u"a\"\"", u"b"}},
        {u"exe \"\"\"\" x", {u"exe", u"\" x"}},
        // A quote escaped by an odd run of backslashes is no part of the run after it.
        {u"exe \"a\\\"\" b", {u"exe", u"a\"", u"b"}},
        {u"exe a\\\"\"\"\"b c", {u"exe", u"a\"\"b", u"c"}},
        // The program name knows no runs and no escapes: it ends at the next quote.
        {u"\"a\"\"\" b c", {u"a", u"", u"b", u"c"}},
        {u"\"\" a", {u"", u"a"}},
        {u"\"a\\\" b", {u"a\\", u"b"}},
        {u"a\"\"\"b c", {u"a\"\"\"b", u"c"}},
        {u"\"a\"b c", {u"a", u"b", u"c"}},
        {u"\t a", {u"", u"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.words) << hl::Utf16ToUtf8(c.line);
}

TEST(CommandLineToArgvW, ProcessCreationSplitsQuoteRunsAsACRuntimeDoes) {
    using hl::proc::ArgumentRules;
    const struct {
        const char16_t* line;
        std::vector<std::u16string> shell, runtime;
    } cases[] = {
        {u"p \"a\"\"b c\" d", {u"p", u"a\"b", u"c d"}, {u"p", u"a\"b c", u"d"}},
        {u"p three\"\"\"quotes next", {u"p", u"three\"quotes", u"next"}, {u"p", u"three\"quotes next"}},
        {u"p \"x\" y", {u"p", u"x", u"y"}, {u"p", u"x", u"y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hl::proc::SplitCommandLine(c.line, ArgumentRules::Shell), c.shell) << hl::Utf16ToUtf8(c.line);
        EXPECT_EQ(hl::proc::SplitCommandLine(c.line, ArgumentRules::CRuntime), c.runtime) << hl::Utf16ToUtf8(c.line);
    }
}

TEST(CommandLineToArgvW, EmptyLineNamesTheRunningProgramAndCountIsRequired) {
    std::vector<std::u16string> words = Split(u"");
    ASSERT_EQ(words.size(), 1u);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(hl::Utf16ToUtf8(words[0]), std::string(self, static_cast<size_t>(n)));

    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CommandLineToArgvW, QuotedArgumentsSplitBackUnchanged) {
    const std::u16string args[] = {u"plain", u"", u"two words", u"tab\there", u"quote\"inside",
                                   u"trailing\\", u"trailing space\\", u"\\\\server\\share", u"\\\"",
                                   u"a\\\\\"b", u"\"", u"\"\""};
    std::u16string line = hl::proc::QuoteArgument(u"/usr/bin/my prog", true);
    for (const auto& a : args) line += u" " + hl::proc::QuoteArgument(a, false);
    std::vector<std::u16string> expected = {u"/usr/bin/my prog"};
    expected.insert(expected.end(), std::begin(args), std::end(args));
    EXPECT_EQ(Split(line.c_str()), expected) << hl::Utf16ToUtf8(line);
    EXPECT_EQ(hl::proc::SplitCommandLine(line, hl::proc::ArgumentRules::CRuntime), expected) << hl::Utf16ToUtf8(line);
}

}  // namespace
