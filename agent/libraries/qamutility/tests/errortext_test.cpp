/*
 * Checks GetErrorText against the system message table. Known codes must give the table text minus
 * its final CRLF for each tested flag and language, and other languages fall back to the neutral
 * text. Unknown codes give a fixed text, and the flags decide whether the hex code is appended or
 * the result is empty.
 */
#include "qamutility/errortext.h"

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "win32/core.h"
#include "win32/format.h"

namespace {

std::string U8(const std::u16string& text) {
    return hl::Utf16ToUtf8(text);
}

// The system table's own text, as FormatMessageW gives it (with its line break).
std::u16string TableText(DWORD code) {
    WCHAR buffer[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  512, nullptr);
    // The string is built from the returned length, so a failed lookup gives an empty string
    // rather than leftover buffer bytes.
    return std::u16string(buffer, length);
}

TEST(GetErrorText, KnownCodesGiveTheSystemTextWithoutTrailingLineBreaks) {
    const DWORD codes[] = {0, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DATATYPE_MISMATCH,
                           static_cast<DWORD>(E_FAIL)};
    for (DWORD code : codes) {
        std::u16string table = TableText(code);
        // The expected text is the table text minus these last two characters, so they must be
        // present.
        ASSERT_TRUE(table.ends_with(u"\r\n")) << code;
        std::u16string expected = table.substr(0, table.size() - 2);
        // Every pairing of flags and language must give the same text for a known code.
        for (DWORD flags : {0u, 4u, 8u}) {
            for (LANGID language : {LANGID{1033}, LANGID{0}}) {
                EXPECT_EQ(U8(GetErrorText(code, flags, language)), U8(expected)) << code;
            }
        }
    }
}

TEST(GetErrorText, OtherLanguagesFallBackToNeutral) {
    std::u16string table = TableText(ERROR_ACCESS_DENIED);
    EXPECT_EQ(U8(GetErrorText(ERROR_ACCESS_DENIED, 4, 1031)), U8(table.substr(0, table.size() - 2)));
}

TEST(GetErrorText, UnknownCodesByFlags) {
    // No table entry exists for this code; the flags decide whether the hex code is appended or
    // the text is emptied, and the empty flag wins over the code flag.
    constexpr DWORD kUnknown = 0x2FFFFFFF;
    struct Case {
        DWORD flags;
        const char* expected;
    } cases[] = {
        {0, "No error description available"},
        {ERROR_TEXT_FLAG_1, "No error description available (0x2FFFFFFF)"},
        {ERROR_TEXT_FLAG_2, "No error description available (0x2FFFFFFF)"},
        {ERROR_TEXT_WITH_CODE, "No error description available (0x2FFFFFFF)"},
        {ERROR_TEXT_PREFER_WMI, "No error description available"},
        {ERROR_TEXT_EMPTY_IF_UNKNOWN, ""},
        {ERROR_TEXT_EMPTY_IF_UNKNOWN | ERROR_TEXT_WITH_CODE, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(GetErrorText(kUnknown, c.flags, 1033)), c.expected) << c.flags;
}

}  // namespace
