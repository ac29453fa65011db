// The outermost boundary answers with an HRESULT and leaves one error record in the agent log. The
// log is process-wide and bound to the machine-state root it first saw, so the boundary runs in a
// child process of the test and the parent reads the records back.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZvrOutermostBoundary.h"
#include "qamutility/errortext.h"
#include "test_root.h"
#include "zvr_test_support.h"
#include "own_process.h"

namespace {

// One event of the agent log, held as the three strings the test compares.
struct LogRecord {
    std::string severity, source, text;
};

// Returns the value written as " name='value'", or an empty string when the record has no such
// attribute. For "source", start moves past the space, the six letters and "='", nine characters
// in all, onto the value's first character.
std::string Attribute(const std::string& record, const std::string& name) {
    size_t start = record.find(" " + name + "='");
    if (start == std::string::npos) return {};
    start += name.size() + 3;
    return record.substr(start, record.find('\'', start) - start);
}

// The records of the agent log in the current root.
std::vector<LogRecord> ReadLog() {
    std::string log = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
    std::vector<LogRecord> records;
    // Each record starts at "<event " and ends before its "</event>". The next search begins one
    // past the last find, so the same record is never matched twice.
    for (size_t at = log.find("<event "); at != std::string::npos; at = log.find("<event ", at + 1)) {
        std::string record = log.substr(at, log.find("</event>", at) - at);
        // Nine is the length of "<![CDATA[", so text lands on the record's first text character,
        // and the text runs up to the following "]]>".
        size_t text = record.find("<![CDATA[") + 9;
        records.push_back({Attribute(record, "severity"), Attribute(record, "source"),
                           record.substr(text, record.find("]]>", text) - text)});
    }
    return records;
}

TEST(ZvrOutermostBoundaryDeathTest, AnswersEachFailureWithItsHresultAndOneErrorRecord) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    // The expected rendering of OS error 0, used in the record text of the "OS error 0 is S_OK"
    // case.
    const std::string zeroText = U8(GetErrorText(0, ERROR_TEXT_WITH_CODE, 1033));
    const std::string pointerText = U8(_com_error(E_POINTER).ErrorMessage());
    struct Case {
        const char* name;
        std::function<HRESULT()> body;
        // The answer the boundary must give. A returned code passes through unchanged. OS error 5
        // becomes 0x80070005, and 0x12345 keeps only its low 16 bits, giving 0x80072345. A value
        // already in HRESULT form, such as 0x80004005, stays as it is.
        HRESULT expected;
        // An empty source means no record is expected, and an empty text leaves the record's text
        // unchecked.
        std::string source, text;  // the record, if one is expected
    } cases[] = {
        {"success passes", [] { return S_FALSE; }, S_FALSE, "", ""},
        {"OS error 0 is S_OK", []() -> HRESULT { throw new CZvrException(u"m", 1, 0); }, S_OK, "CZvrException",
         "CScriptTaskHandler::Run(): CZvrException exception, error: m, OS error: " + zeroText + ", at line 1"},
        {"Win32 code in HRESULT form", []() -> HRESULT { throw new CZvrException(u"m", 2, 5); }, (HRESULT)0x80070005,
         "CZvrException", ""},
        {"only the low 16 bits", []() -> HRESULT { throw new ScriptExecutionException(u"m", 3, 0x12345); },
         (HRESULT)0x80072345, "CZvrException", ""},
        {"HRESULT unchanged", []() -> HRESULT { throw new CZvrException(u"m", 4, 0x80004005u); }, E_FAIL,
         "CZvrException", ""},
        {"unhandled", []() -> HRESULT { throw new CZvrUnhandledException(u"C", u"O", nullptr); }, E_UNEXPECTED,
         "CZvrException",
         "CScriptTaskHandler::Run(): CZvrUnhandledException exception, error = \"Unhandled exception\", "
         "this = 00000000, at C::O"},
        {"COM error", []() -> HRESULT { _com_issue_error(E_POINTER); }, E_POINTER, "COM Exception",
         "CScriptTaskHandler::Run(): " + pointerText + " (80004003)"},
        {"anything else", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED, "Unknown Exception",
         "CScriptTaskHandler::Run(): Unhandled exception!"},
        {"void body", [] { return ZvrOutermostBoundary(u"C", u"Stop", [] {}); }, S_OK, "", ""},
    };
    // The child can report only its exit code and stderr. It therefore exits with the number of
    // mismatched answers and prints each mismatch's name and code.
    EXPECT_EXIT(
        {
            int mismatches = 0;
            for (const Case& c : cases) {
                // Every body runs as CScriptTaskHandler::Run, which is the prefix of each expected
                // record text.
                HRESULT result = ZvrOutermostBoundary(u"CScriptTaskHandler", u"Run", c.body);
                if (result == c.expected) continue;
                std::fprintf(stderr, "%s: %08X\n", c.name, static_cast<unsigned>(result));
                ++mismatches;
            }
            std::exit(mismatches);
        },
        ::testing::ExitedWithCode(0), "");

    // The parent reads the log after the child has exited, and the records are matched to the
    // cases in order.
    std::vector<LogRecord> records = ReadLog();
    size_t next = 0;
    for (const Case& c : cases) {
        // The success and void-body cases expect no record, so they consume none.
        if (c.source.empty()) continue;
        ASSERT_LT(next, records.size()) << c.name;
        const LogRecord& record = records[next++];
        EXPECT_EQ(record.severity, "1") << c.name;
        EXPECT_EQ(record.source, c.source) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(record.text, c.text) << c.name;
        }
    }
    // No records are left over, so the failing cases account for every record.
    EXPECT_EQ(next, records.size());
}

}  // namespace
