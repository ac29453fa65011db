// The record format and the composition of record texts, without files.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "agentlog_fixture.h"
#include "agentlog_record.h"
#include "agentlog_rotation.h"
#include "agentlog_text.h"
#include "hl/strings.h"

namespace {

using qam::EventStamp;

// Every field has a fixed, distinct value, such as 41, 42 and 43 for the numbers, so a field
// written in the wrong place shows up.
EventStamp SampleStamp() {
    EventStamp s;
    s.date = "03/04/2025 05:06:07.0080000 +01:00";
    s.severity = 2;
    s.host = "box";
    s.module = "libhearthline.so";
    s.process = "agent";
    s.pid = 41;
    s.thread = 42;
    s.ticks = 43;
    return s;
}

// Each record starts with CR LF, quotes its attributes with single quotes and puts a space before
// '>'. The message sits in a CDATA section indented by two spaces.
TEST(AgentLogRecord, HasTheExactLayout) {
    EXPECT_EQ(
        "\r\n<event date='03/04/2025 05:06:07.0080000 +01:00' severity='2' hostName='box' source='src' "
        "module='libhearthline.so' process='agent' pid='41' thread='42' tickCount='43' >\r\n"
        "  <![CDATA[hello]]>\r\n</event>",
        qam::BuildEventRecord(SampleStamp(), u"src", u"hello"));
}

// Sources are checked after parsing, so their entity escapes are decoded. A message's "]]>"
// becomes "]]&gt;" inside the CDATA section and reads back undecoded, and "]]&" becomes "]]&amp;".
// A bare LF becomes CR LF while an existing CR LF is not doubled, and a surrogate pair becomes
// four UTF-8 bytes.
TEST(AgentLogRecord, EscapesKeepEveryRecordWellFormed) {
    struct Case {
        std::u16string source, message;
        std::string wantSource, wantText;
    } cases[] = {
        {u"it's", u"plain", "it's", "plain"},
        {u"a&b<c>\"d'", u"x", "a&b<c>\"d'", "x"},
        {u"src", u"end ]]> here", "src", "end ]]&gt; here"},
        {u"src", u"amp ]]& here", "src", "amp ]]&amp; here"},
        {u"src", u"both ]]&]]>", "src", "both ]]&amp;]]&gt;"},
        {u"src", u"one\ntwo\r\nthree\n", "src", "one\r\ntwo\r\nthree\r\n"},
        {u"src", u"\u00e9t\u00e9 \U0001F600", "src", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string record = qam::BuildEventRecord(SampleStamp(), c.source, c.message);
        pugi::xml_document doc;
        // Parsing keeps the line ends as written, so the CR LF expectations are really tested.
        ASSERT_TRUE(doc.load_buffer(record.data(), record.size(), agentlog_test::kParseAsWritten)) << record;
        pugi::xml_node event = doc.child("event");
        EXPECT_EQ(c.wantSource, event.attribute("source").value()) << record;
        EXPECT_EQ(c.wantText, event.text().get()) << record;
    }
    // The raw record writes the apostrophe as &apos; because the attribute is delimited by single
    // quotes.
    EXPECT_NE(std::string::npos, qam::BuildEventRecord(SampleStamp(), u"it's", u"m").find("source='it&apos;s'"));
}

// The bias is in minutes with UTC = local + bias, so its sign flips in the text: -330 gives +05:30
// and 300 gives -05:00. The 7 ms field is written with seven fraction digits as .0070000.
TEST(AgentLogRecord, DateCarriesTheZoneOffset) {
    SYSTEMTIME t{2024, 12, 0, 31, 23, 59, 58, 7};
    struct Case {
        LONG bias;
        std::string want;
    } cases[] = {
        {0, "12/31/2024 23:59:58.0070000 +00:00"},
        {-60, "12/31/2024 23:59:58.0070000 +01:00"},
        {-330, "12/31/2024 23:59:58.0070000 +05:30"},
        {300, "12/31/2024 23:59:58.0070000 -05:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, qam::FormatEventDate(t, c.bias)) << c.bias;
}

TEST(AgentLogRecord, StampIsTheLocalTimeWithTheOffsetInForce) {
    TIME_ZONE_INFORMATION zone{};
    DWORD state = GetTimeZoneInformation(&zone);
    // The offset in force is the base bias plus the daylight or standard bias, matching the
    // current state. An unknown state adds nothing.
    LONG bias = zone.Bias + (state == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                             : state == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                              : 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        qam::EventStamp stamp = qam::StampNow(4, "h", "m", "p");
        GetLocalTime(&after);
        // The comparison stops at the minute, so a minute that rolls over between the two readings
        // would make a correct stamp fail.
        if (before.wMinute != after.wMinute) continue;  // a minute passed: look again
        std::string expected = qam::FormatEventDate(before, bias);
        // 16 characters cover "12/31/2024 23:59", and the last 6 characters are the offset such as
        // "+01:00".
        EXPECT_EQ(expected.substr(0, 16), stamp.date.substr(0, 16));  // up to the minute
        EXPECT_EQ(expected.substr(expected.size() - 6), stamp.date.substr(stamp.date.size() - 6));
        EXPECT_EQ(GetCurrentThreadId(), stamp.thread);
        return;
    }
    FAIL() << "the clock kept crossing minutes";
}

TEST(AgentLogRecord, HeaderRecordStaysWholeWithinItsLimit) {
    // Line ends and markup stay as they are; only what would close the section early is mended.
    std::string header = qam::BuildHeaderRecord(SampleStamp(), u"Agent 1.0 ]]> started\nline <2>\r\nend\r");
    // Unlike an event, the header has no leading CR LF, severity 32, the fixed source "Log File
    // Start", no space before '>' and a one-space indent. Its LF, lone CR and <2> pass through
    // unchanged inside the CDATA section.
    EXPECT_EQ(
        "<event date='03/04/2025 05:06:07.0080000 +01:00' severity='32' hostName='box' source='Log File Start' "
        "module='libhearthline.so' process='agent' pid='41' thread='42' tickCount='43'>\r\n"
        " <![CDATA[Agent 1.0 ]]&gt; started\nline <2>\r\nend\r]]>\r\n</event>",
        header);
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_buffer(header.data(), header.size()));

    // 2079 two-byte characters do not fit: the text is shortened, by whole characters.
    std::string longest = qam::BuildHeaderRecord(SampleStamp(), std::u16string(2079, u'\u00e9'));
    EXPECT_LE(longest.size(), qam::kMaxHeaderRecordBytes);
    EXPECT_GE(longest.size(), qam::kMaxHeaderRecordBytes - 1);
    EXPECT_EQ("\xc3\xa9]]>\r\n</event>", longest.substr(longest.size() - 15));
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(longest.data(), longest.size()));
}

TEST(AgentLogText, SuffixesShareTheLimitOfTheText) {
    // Each missing argument formats as empty text, so "%s=%d" with none gives "=".
    std::u16string text = qam::FormatLogText(u"%s=%d", nullptr, 0);
    EXPECT_EQ(u"=", text);

    std::u16string longText(5000, u'x');
    hl::FormatArg arg = hl::MakeFormatArg(longText);
    // 5000 characters are cut to the limit. A suffix added to text already at the limit adds
    // nothing, and a suffix is never added to empty text, which keeps "no text, no record".
    std::u16string full = qam::FormatLogText(u"%s", &arg, 1);
    EXPECT_EQ(qam::kMaxLogTextChars - 1, full.size());
    qam::AppendLogSuffix(full, u", unknown error");
    EXPECT_EQ(qam::kMaxLogTextChars - 1, full.size());

    std::u16string empty;
    qam::AppendLogSuffix(empty, u", unknown error");
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(qam::FormatLogText(nullptr, nullptr, 0).empty());
}

TEST(AgentLogText, SourceLineNamesTheFileWithoutFolderAndExtension) {
    // The name is cut after the last '/' or '\' and at the last dot, so "file.tar.gz" keeps
    // "file.tar".
    EXPECT_EQ(u"base64(567)", qam::SourceLineName("/src/agent/libraries/qamutility/base64.cpp", 567));
    EXPECT_EQ(u"base64(567)", qam::SourceLineName("c:\\src\\base64.cpp", 567));
    EXPECT_EQ(u"file.tar(1)", qam::SourceLineName("file.tar.gz", 1));
    EXPECT_EQ(u"noext(2)", qam::SourceLineName("noext", 2));
}

// Dots in the folder part, as in "logs.d" or "a.b", do not affect where the number goes.
TEST(AgentLogRotation, NumbersOnlyTheFileName) {
    EXPECT_EQ(u"/var/log/Agent1.log", qam::RotatedLogFileName(u"/var/log/Agent.log", 1));
    EXPECT_EQ(u"/srv/logs.d/Agent12.log", qam::RotatedLogFileName(u"/srv/logs.d/Agent.log", 12));
    EXPECT_EQ(u"/a.b/my3.agent3.log", qam::RotatedLogFileName(u"/a.b/my.agent.log", 3));
    // A name without a dot gets the number at its end rather than itself back.
    EXPECT_EQ(u"/a.b/noext3", qam::RotatedLogFileName(u"/a.b/noext", 3));
}

}  // namespace
