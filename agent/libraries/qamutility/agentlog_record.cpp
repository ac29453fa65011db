#include "agentlog_record.h"

#include "win32/core.h"
#include "win32/format.h"

namespace qam {

namespace {

std::u16string Decimal(DWORD value) {
    char16_t digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    std::u16string out;
    while (n) out.push_back(digits[--n]);
    return out;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

void CutUtf8(std::string& text, size_t bytes) {
    if (text.size() <= bytes) return;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    text.resize(bytes);
}

std::string ToNarrow(std::u16string_view text) {
    if (text.empty()) return {};
    int length = static_cast<int>(text.size());
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::u16string FormatEventDate(const SYSTEMTIME& t, LONG bias) {
    LONG offset = bias < 0 ? -bias : bias;
    return hl::FormatW(u"%02d/%02d/%04d %02d:%02d:%02d.%03d0000 %c%02d:%02d", t.wMonth, t.wDay, t.wYear, t.wHour,
                       t.wMinute, t.wSecond, t.wMilliseconds, bias > 0 ? u'-' : u'+', offset / 60, offset % 60);
}

LONG CurrentTimeZoneBias() {
    TIME_ZONE_INFORMATION zone{};
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD: return zone.Bias + zone.StandardBias;
        case TIME_ZONE_ID_DAYLIGHT: return zone.Bias + zone.DaylightBias;
        case TIME_ZONE_ID_INVALID: return 0;
        default: return zone.Bias;
    }
}

EventStamp StampNow(DWORD severity, std::u16string_view host, std::u16string_view module,
                    std::u16string_view process) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    EventStamp stamp;
    stamp.date = FormatEventDate(now, CurrentTimeZoneBias());
    stamp.severity = severity;
    stamp.host = host;
    stamp.module = module;
    stamp.process = process;
    stamp.pid = GetCurrentProcessId();
    stamp.thread = GetCurrentThreadId();
    stamp.ticks = GetTickCount() & 0x7FFFFFFFu;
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

std::u16string EscapeCdataText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out.push_back(u'\r');
        out.push_back(text[i]);
    }
    ReplaceAll(out, u"]]&", u"]]&amp;");
    ReplaceAll(out, u"]]>", u"]]&gt;");
    return out;
}

std::string BuildEventRecord(const EventStamp& s, std::u16string_view source, std::u16string_view message) {
    std::u16string record;
    record.reserve(8192);
    record += u"\r\n<event date='";
    record += s.date;
    record += u"' severity='";
    record += Decimal(s.severity);
    record += u"' hostName='";
    record += s.host;
    record += u"' source='";
    record += EscapeXmlAttribute(source);
    record += u"' module='";
    record += s.module;
    record += u"' process='";
    record += s.process;
    record += u"' pid='";
    record += Decimal(s.pid);
    record += u"' thread='";
    record += Decimal(s.thread);
    record += u"' tickCount='";
    record += Decimal(s.ticks);
    record += u"' >\r\n  <![CDATA[";
    record += EscapeCdataText(message);
    record += u"]]>\r\n</event>";
    return ToNarrow(record);
}

std::string BuildHeaderRecord(const EventStamp& s, std::u16string_view headerText) {
    constexpr DWORD kHeaderSeverity = 32;
    std::u16string pid = Decimal(s.pid), thread = Decimal(s.thread), ticks = Decimal(s.ticks);
    std::u16string host(s.host), module(s.module), process(s.process);
    std::string head = ToNarrow(hl::FormatW(
        u"<event date='%ls' severity='%u' hostName='%ls' source='Log File Start' module='%ls' process='%ls' "
        u"pid='%ls' thread='%ls' tickCount='%ls'>\r\n <![CDATA[",
        s.date, kHeaderSeverity, host, module, process, pid, thread, ticks));
    static constexpr char kTail[] = "]]>\r\n</event>";
    std::string text = ToNarrow(EscapeCdataText(headerText));
    size_t room = kMaxHeaderRecordBytes - (sizeof kTail - 1);
    if (head.size() > room) return {};
    CutUtf8(text, room - head.size());
    return head + text + kTail;
}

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
