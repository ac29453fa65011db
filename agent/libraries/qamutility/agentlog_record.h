// The agent log's record format: XML `event` fragments, built whole before they are written.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace qam {

// What every record of one write says about where and when it was written, in UTF-8.
struct EventStamp {
    std::string date;  // FormatEventDate
    DWORD severity = 0;
    std::string_view host;
    std::string_view module;
    std::string_view process;
    DWORD pid = 0;
    DWORD thread = 0;
    DWORD ticks = 0;  // top bit already cleared
};

// "MM/DD/YYYY hh:mm:ss.mmm0000 +hh:mm" of a local time; the sign is "-" when the bias (minutes,
// UTC = local + bias) is positive.
std::string FormatEventDate(const SYSTEMTIME& local, LONG biasMinutes);

// The zone's bias plus its standard or daylight bias, as in force at the time given.
LONG TimeZoneBiasAt(const FILETIME& utc);

// The stamp of a record this thread writes, all but its date and tick count (StampTime sets them).
EventStamp StampWriter(DWORD severity, std::string_view host, std::string_view module, std::string_view process);
// The stamp of a record written now by this thread.
EventStamp StampNow(DWORD severity, std::string_view host, std::string_view module, std::string_view process);
// Sets the stamp's date and tick count to now.
void StampTime(EventStamp& stamp);

// "&" "<" ">" "\"" "'" as entities, for attribute values.
std::u16string EscapeXmlAttribute(std::u16string_view text);

// A message ready to sit in a CDATA section: bare line feeds become CR LF, then "]]&" becomes
// "]]&amp;" and "]]>" becomes "]]&gt;", so no message can close the section early.
std::u16string EscapeCdataText(std::u16string_view text);
// Only "]]&" as "]]&amp;" and "]]>" as "]]&gt;": the text keeps its line ends as they are.
std::u16string EscapeCdataEnd(std::u16string_view text);

// "\r\n<event date='...' ... >\r\n  <![CDATA[...]]>\r\n</event>".
std::string BuildEventRecord(const EventStamp& stamp, std::u16string_view source, std::u16string_view message);

// An event record built but for its date and tick count: records must reach the file in the order
// of their times, so those are taken where the order is decided, and everything else before.
struct PreparedEventRecord {
    std::string afterDate;   // from "' severity='" to "tickCount='"
    std::string afterTicks;  // from "' >" to the end
};
// The stamp's date and ticks are not looked at.
PreparedEventRecord PrepareEventRecord(const EventStamp& stamp, std::u16string_view source,
                                       std::u16string_view message);
std::string CompleteEventRecord(const PreparedEventRecord& record, const EventStamp& stamp);

// The "Log File Start" record (severity 32, the stamp's other fields) that opens a new file, narrow, at most
// kMaxHeaderRecordBytes: the header text keeps its line ends (EscapeCdataEnd) and is shortened as
// needed so the record always stays whole.
constexpr size_t kMaxHeaderRecordBytes = 2339;
std::string BuildHeaderRecord(const EventStamp& stamp, std::u16string_view headerText);

// The name of a severity on the console and in the install log ("*ERRR", ..., "?UNKN").
const char* SeverityName(DWORD severity);

// UTF-16 to the narrow text the log writes (UTF-8 on this platform).
std::string ToNarrow(std::u16string_view text);

// Cuts UTF-8 text to at most `bytes` without splitting a character.
void CutUtf8(std::string& text, size_t bytes);

}  // namespace qam
