/*
 * Builds the agent log's records as UTF-8 text: writer and time stamps, escaping for attributes
 * and CDATA, and the XML event and header fragments. An event record is made in two steps.
 * PrepareEventRecord builds everything but the date and tick count. CompleteEventRecord later
 * splices the date in front and the ticks in between, so the time can be taken last.
 * TimeZoneBiasAt shares one process-wide cache of the zone bias, keyed by the minute of UTC, among
 * all threads that stamp records.
 */
#include "agentlog_record.h"

#include <atomic>

#include "win32/core.h"
#include "win32/format.h"

namespace qam {

namespace {

// Writes the digits least significant first, then copies them reversed; ten places hold the
// largest DWORD, 4294967295. The do-while makes 0 give "0"; 567 gives 7, 6, 5, reversed to "567".
std::string Decimal(DWORD value) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    std::string out;
    while (n) out.push_back(digits[--n]);
    return out;
}

// 60 seconds times 10,000,000 ticks per second.
constexpr ULONGLONG kTicksPerMinute = 600000000ull;  // FILETIME counts 100 ns

ULONGLONG Ticks(const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// A zone's bias changes only at whole minutes, so one look at the zone per minute of UTC serves
// every record written in that minute. Packed as minute << 32 | bias, read and written at once.
std::atomic<ULONGLONG> g_biasOfMinute{~0ull};

}  // namespace

// Index `bytes` is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
// moves back to its lead byte. "aé" (61 C3 A9) cut to 2 sees A9 at index 2, moves to 1 and leaves
// "a".
void CutUtf8(std::string& text, size_t bytes) {
    if (text.size() <= bytes) return;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    text.resize(bytes);
}

// A single UTF-16 unit takes at most three UTF-8 bytes and a surrogate pair takes four for two
// units, so three per unit is always enough. A failed conversion gives empty text.
std::string ToNarrow(std::u16string_view text) {
    if (text.empty()) return {};
    // One conversion into room for the longest result: three bytes per UTF-16 unit.
    int length = static_cast<int>(text.size());
    std::string out(text.size() * 3, '\0');
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), static_cast<int>(out.size()), nullptr,
                                    nullptr);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}

// Fields are written right to left into a fixed-width template: month at 0, day 3, year 6, time
// from 11, milliseconds 20, sign 28. A bias of 300 gives "-05:00", -330 gives "+05:30", 0 gives
// "+00:00"; % 100 keeps the hours to their two places.
std::string FormatEventDate(const SYSTEMTIME& t, LONG bias) {
    // "%02d/%02d/%04d %02d:%02d:%02d.%03d0000 %c%02d:%02d", written out by hand: every record
    // carries one, and the general formatter costs more than the rest of the stamp.
    LONG offset = bias < 0 ? -bias : bias;
    std::string date = "00/00/0000 00:00:00.0000000 +00:00";
    auto put = [&date](size_t at, unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            date[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, t.wMonth, 2);
    put(3, t.wDay, 2);
    put(6, t.wYear, 4);
    put(11, t.wHour, 2);
    put(14, t.wMinute, 2);
    put(17, t.wSecond, 2);
    put(20, t.wMilliseconds, 3);
    date[28] = bias > 0 ? '-' : '+';
    put(29, static_cast<unsigned>(offset / 60) % 100, 2);
    put(32, static_cast<unsigned>(offset % 60), 2);
    return date;
}

// The initial cache value has minute half 0xFFFFFFFF, far past any real minute, so the first call
// always reads the zone. The bias is stored as its 32-bit pattern, and a negative one such as -60
// comes back unchanged through the DWORD cast. Each store is one atomic 64-bit value, so a reader
// never pairs one minute with another minute's bias.
LONG TimeZoneBiasAt(const FILETIME& utc) {
    ULONGLONG minute = Ticks(utc) / kTicksPerMinute;
    ULONGLONG cached = g_biasOfMinute.load(std::memory_order_relaxed);
    if (cached >> 32 == minute) return static_cast<LONG>(static_cast<DWORD>(cached));
    TIME_ZONE_INFORMATION zone{};
    LONG bias;
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD: bias = zone.Bias + zone.StandardBias; break;
        case TIME_ZONE_ID_DAYLIGHT: bias = zone.Bias + zone.DaylightBias; break;
        // Nothing is cached here, so the next call reads the zone again.
        case TIME_ZONE_ID_INVALID: return 0;
        default: bias = zone.Bias;
    }
    g_biasOfMinute.store(minute << 32 | static_cast<DWORD>(bias), std::memory_order_relaxed);
    return bias;
}

// The bias and local time come from the same UTC reading, so the date and its offset agree: a bias
// of -60 turns 12:00 UTC into 13:00 "+01:00". Masking the tick count to 31 bits keeps it within
// 0..2147483647.
void StampTime(EventStamp& stamp) {
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    LONG bias = TimeZoneBiasAt(utc);
    // Local time is UTC less the bias in force.
    ULONGLONG localTicks = Ticks(utc) - static_cast<ULONGLONG>(static_cast<LONGLONG>(bias) * 60 * 10000000);
    FILETIME local{static_cast<DWORD>(localTicks), static_cast<DWORD>(localTicks >> 32)};
    SYSTEMTIME t{};
    FileTimeToSystemTime(&local, &t);
    stamp.date = FormatEventDate(t, bias);
    stamp.ticks = GetTickCount() & 0x7FFFFFFFu;
}

// Only the views are copied, so the host, module and process text must outlive the stamp and any
// record prepared from it.
EventStamp StampWriter(DWORD severity, std::string_view host, std::string_view module, std::string_view process) {
    EventStamp stamp;
    stamp.severity = severity;
    stamp.host = host;
    stamp.module = module;
    stamp.process = process;
    stamp.pid = GetCurrentProcessId();
    stamp.thread = GetCurrentThreadId();
    return stamp;
}

EventStamp StampNow(DWORD severity, std::string_view host, std::string_view module, std::string_view process) {
    EventStamp stamp = StampWriter(severity, host, module, process);
    StampTime(stamp);
    return stamp;
}

std::u16string EscapeXmlAttribute(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'>': out += u"&gt;"; break;
            case u'<': out += u"&lt;"; break;
            case u'"': out += u"&quot;"; break;
            case u'\'': out += u"&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

namespace {

// The "]]" test looks at the output built so far, so in "]]>" the ">" becomes "&gt;"; a lone "]>"
// is kept. With crlf, "a\nb" becomes "a\r\nb" while "a\r\nb" stays as it is.
std::u16string EscapeForCdata(std::u16string_view text, bool crlf) {
    std::u16string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (crlf && c == u'\n' && (i == 0 || text[i - 1] != u'\r')) {
            out += u"\r\n";
        } else if (c == u'&' && out.size() >= 2 && out.ends_with(u"]]")) {
            out += u"&amp;";
        } else if (c == u'>' && out.size() >= 2 && out.ends_with(u"]]")) {
            out += u"&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::u16string EscapeCdataText(std::u16string_view text) { return EscapeForCdata(text, true); }

std::u16string EscapeCdataEnd(std::u16string_view text) { return EscapeForCdata(text, false); }

// Only the source is escaped, and the message as CDATA; the host, module and process go in
// unescaped. afterDate ends just after tickCount's opening quote, so the ticks added later land
// inside it.
PreparedEventRecord PrepareEventRecord(const EventStamp& s, std::u16string_view source, std::u16string_view message) {
    PreparedEventRecord record;
    std::string& head = record.afterDate;
    head.reserve(256);
    head += "' severity='";
    head += Decimal(s.severity);
    head += "' hostName='";
    head += s.host;
    head += "' source='";
    head += ToNarrow(EscapeXmlAttribute(source));
    head += "' module='";
    head += s.module;
    head += "' process='";
    head += s.process;
    head += "' pid='";
    head += Decimal(s.pid);
    head += "' thread='";
    head += Decimal(s.thread);
    head += "' tickCount='";
    std::string& tail = record.afterTicks;
    tail.reserve(message.size() + 32);
    tail += "' >\r\n  <![CDATA[";
    tail += ToNarrow(EscapeCdataText(message));
    tail += "]]>\r\n</event>";
    return record;
}

std::string CompleteEventRecord(const PreparedEventRecord& r, const EventStamp& s) {
    static constexpr char kStart[] = "\r\n<event date='";
    std::string ticks = Decimal(s.ticks);
    std::string record;
    record.reserve(sizeof kStart + s.date.size() + r.afterDate.size() + ticks.size() + r.afterTicks.size());
    record += kStart;
    record += s.date;
    record += r.afterDate;
    record += ticks;
    record += r.afterTicks;
    return record;
}

std::string BuildEventRecord(const EventStamp& s, std::u16string_view source, std::u16string_view message) {
    return CompleteEventRecord(PrepareEventRecord(s, source, message), s);
}

// The source is fixed as "Log File Start", and the severity as 32.
std::string BuildHeaderRecord(const EventStamp& s, std::u16string_view headerText) {
    constexpr DWORD kHeaderSeverity = 32;
    std::string pid = Decimal(s.pid), thread = Decimal(s.thread), ticks = Decimal(s.ticks);
    std::string host(s.host), module(s.module), process(s.process);
    std::string head = hl::FormatA(
        "<event date='%s' severity='%u' hostName='%s' source='Log File Start' module='%s' process='%s' "
        "pid='%s' thread='%s' tickCount='%s'>\r\n <![CDATA[",
        s.date, kHeaderSeverity, host, module, process, pid, thread, ticks);
    static constexpr char kTail[] = "]]>\r\n</event>";
    // The text as it stands, line ends and all; only a "]]>" in it, which would end the section
    // early and leave the rest of the file ill-formed, is written as a message's would be.
    std::string text = ToNarrow(EscapeCdataEnd(headerText));
    // The tail takes 13 bytes (sizeof counts its NUL). A head that exceeds the rest gives an empty
    // string. A 300-byte head leaves the text 2339 - 13 - 300 = 2026 bytes, cut on a character
    // boundary.
    size_t room = kMaxHeaderRecordBytes - (sizeof kTail - 1);
    if (head.size() > room) return {};
    CutUtf8(text, room - head.size());
    return head + text + kTail;
}

// Only the single-bit severities have names; combined bits and any other value give "?UNKN".
const char* SeverityName(DWORD severity) {
    switch (severity) {
        case 1: return "*ERRR";
        case 2: return "*WARN";
        case 4: return " INFO";
        case 8: return "<TRC>";
        case 16: return "<VRB>";
        case 32: return "<DBG>";
        default: return "?UNKN";
    }
}

}  // namespace qam
