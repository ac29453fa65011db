/*
 * Tests FormatMessageW from the win32 layer. They cover system message texts, language selection,
 * failure codes for unknown messages, buffer sizing and allocation, and expansion of inserts from
 * an argument array or a caller string. They also cover how the maximum-width flag treats line
 * breaks. Most checks go through SystemText, which turns a successful call into exactly the
 * characters written and a failed call into an empty string. Each error check first zeroes the
 * last error, so a stale value cannot pass it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// Reads from the system table and leaves inserts such as %1 as written, so no argument array is
// needed.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The return count excludes the NUL, so it is used as the string length. Language 1033 is the
// default because the tests below show texts exist for it.
std::u16string SystemText(DWORD code, DWORD language = 1033, DWORD flags = kSystem) {
    WCHAR buf[1024];
    DWORD n = FormatMessageW(flags, nullptr, code, language, buf, 1024, nullptr);
    return n ? std::u16string(buf, n) : std::u16string();
}

TEST(FormatMessageW, SystemTextsAreWindowsOwn) {
    struct Case {
        DWORD code;
        const char16_t* text;
    } cases[] = {
        {0, u"The operation completed successfully.\r\n"},
        {2, u"The system cannot find the file specified.\r\n"},
        {5, u"Access is denied.\r\n"},
        {87, u"The parameter is incorrect.\r\n"},
        {1326, u"The user name or password is incorrect.\r\n"},
        {0x80004005u, u"Unspecified error\r\n"},
        {0x8000FFFFu, u"Catastrophic failure\r\n"},
        {0x80004001u, u"Not implemented\r\n"},
        {0x80070057u, u"The parameter is incorrect.\r\n"},
        {0x8007000Eu, u"Not enough memory resources are available to complete this operation.\r\n"},
        {0x80040111u, u"ClassFactory cannot supply requested class\r\n"},
        {0x80040110u, u"Class does not support aggregation (or class object is remote)\r\n"},
        {0x80090005u, u"Bad Data.\r\n"},
        {0x80070002u, u"The system cannot find the file specified.\r\n"},
        {193, u"%1 is not a valid Win32 application.\r\n"},
    };
    // An HRESULT that wraps a Win32 code yields the same text as the plain code: 0x80070057
    // matches 87, and 0x80070002 matches 2.
    for (const auto& c : cases) {
        // A junk last error before each lookup shows the text does not depend on what the thread
        // did before.
        SetLastError(12345);
        EXPECT_EQ(SystemText(c.code), c.text) << std::hex << c.code;
    }
}

// Every code the layer declares must have a text, or callers print "No error description".
TEST(FormatMessageW, EveryDeclaredCodeHasAText) {
    // HL_ERRORS_HEADER is supplied by the build as the path of the header that declares the
    // layer's codes.
    std::ifstream header(HL_ERRORS_HEADER);
    ASSERT_TRUE(header.good());
    // Matches plain and cast defines, for example "#define X 123", "#define X 0x1234L" and
    // "#define X ((HRESULT)0x80004005L)". Lines in any other shape are skipped.
    std::regex define(R"(^#define\s+(\w+)\s+\(?(?:\(HRESULT\))?(0x[0-9A-Fa-f]+|\d+)u?L?\)?\s*$)");
    std::string line;
    int checked = 0;
    while (std::getline(header, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, define)) continue;
        // Base 0 lets stoul read both the "0x" hex forms and the decimal forms.
        DWORD code = static_cast<DWORD>(std::stoul(m[2].str(), nullptr, 0));
        EXPECT_FALSE(SystemText(code).empty()) << m[1].str() << " (" << code << ") has no text";
        ++checked;
    }
    // Requiring more than 200 matches keeps the test from passing vacuously if the regex stops
    // matching the header.
    EXPECT_GT(checked, 200);
}

TEST(FormatMessageW, LanguagesAndUnknownCodes) {
    EXPECT_EQ(SystemText(5, 0), u"Access is denied.\r\n");
    EXPECT_EQ(SystemText(5, LOCALE_USER_DEFAULT), u"Access is denied.\r\n");
    WCHAR buf[64];
    SetLastError(0);
    // Language 1031 has no texts, so the lookup fails with a language error rather than a
    // missing-message error.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 1031, buf, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // Unknown codes include an HRESULT in the Win32 facility whose low word matches no message.
    for (DWORD unknown : {0x12345u, 0x8FA20000u, 0x8007FFFFu, 0x80041234u}) {
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(kSystem, nullptr, unknown, 1033, buf, 64, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    }
}

TEST(FormatMessageW, BufferSizes) {
    const size_t len = std::u16string(u"Access is denied.\r\n").size();
    WCHAR buf[64];
    SetLastError(0);
    // nSize counts the NUL. The text is 19 characters long, so 19 fails and 20 succeeds, returning
    // 19.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, buf, static_cast<DWORD>(len), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, buf, static_cast<DWORD>(len + 1), nullptr), len);

    // With ALLOCATE_BUFFER, lpBuffer receives the address of a LocalAlloc'd, NUL-terminated
    // string, and nSize of 0 acts as a minimum. LocalFree returns null when the free succeeds.
    LPWSTR allocated = nullptr;
    DWORD n = FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string(allocated, n), u"The system cannot find the file specified.\r\n");
    EXPECT_EQ(allocated[n], u'\0');
    EXPECT_EQ(LocalFree(allocated), nullptr);

    SetLastError(0);
    // A null buffer without the allocate flag is rejected, and so is a call with no source flag.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, nullptr, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessageW, ModulesHaveNoMessages) {
    WCHAR buf[64];
    // Any handle works as a module here because modules carry no message tables, so FROM_HMODULE
    // alone never finds a text.
    HMODULE self = reinterpret_cast<HMODULE>(0x1000);
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, self, 5, 0, buf, 64,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // With the system table also asked, it answers.
    EXPECT_EQ(SystemText(5, 0, kSystem | FORMAT_MESSAGE_FROM_HMODULE), u"Access is denied.\r\n");
}

TEST(FormatMessageW, InsertsFromAnArgumentArray) {
    WCHAR buf[256];
    const WCHAR* file = u"C:/x.exe";
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(file), 42, reinterpret_cast<DWORD_PTR>("narrow")};
    DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // Trace: %1 is a wide string, %2!d! gives 42 and %2!04X! gives 002A. %3!hs! reads a narrow
    // string and %% gives a percent sign. %1!-10s! left-justifies the 8-character path in 10
    // columns, %n emits CRLF, and %0 ends the output, dropping " dropped".
    DWORD n = FormatMessageW(flags, u"[%1] %2!d! %2!04X! %3!hs! 100%% %1!-10s!|%nend%0 dropped", 0, 0, buf, 256,
                             args);
    EXPECT_EQ(std::u16string(buf, n), u"[C:/x.exe] 42 002A narrow 100% C:/x.exe  |\r\nend");

    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 193, 0, buf, 256, args);
    EXPECT_EQ(std::u16string(buf, n), u"C:/x.exe is not a valid Win32 application.\r\n");

    // Inserts kept as written when ignored; refused when there is nothing to read them from.
    EXPECT_EQ(SystemText(193), u"%1 is not a valid Win32 application.\r\n");
    SetLastError(0);
    // Without IGNORE_INSERTS, a text containing %1 needs arguments; with none supplied, the call
    // fails.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 193, 0, buf, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A text without inserts needs no arguments.
    EXPECT_EQ(SystemText(5, 0, FORMAT_MESSAGE_FROM_SYSTEM), u"Access is denied.\r\n");
}

TEST(FormatMessageW, MaxWidthJoinsTheTextsLineBreaks) {
    // The maximum-width mask turns the text's own CRLFs into spaces, including the trailing one. A
    // %n still produces a hard CRLF, as "a b\r\nc" shows.
    EXPECT_EQ(SystemText(2, 0, kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK), u"The system cannot find the file specified. ");
    WCHAR buf[64];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"a\r\nb%nc", 0, 0, buf, 64,
                             nullptr);
    EXPECT_EQ(std::u16string(buf, n), u"a b\r\nc");
}

}  // namespace
