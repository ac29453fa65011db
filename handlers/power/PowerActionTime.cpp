/*
 * Writes and reads the fixed text form of a record's time, shows a time in the user's locale, and
 * moves a time back by whole hours for the purge cutoff. ParsePowerActionTime reads the six fields
 * in turn with ReadField, each ended by its own separator. It then lets SystemTimeToFileTime judge
 * whether the fields name a real time.
 */
#include "PowerActionTime.h"

#include "win32/format.h"

std::u16string PowerActionTimeText(const SYSTEMTIME& time) {
    return hl::FormatW(u"%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(time.wYear), static_cast<int>(time.wMonth),
                       static_cast<int>(time.wDay), static_cast<int>(time.wHour), static_cast<int>(time.wMinute),
                       static_cast<int>(time.wSecond));
}

namespace {

// Digits at `at` up to `separator` (or the end when it is 0); false on anything else.
bool ReadField(const std::u16string& text, size_t& at, char16_t separator, int& value) {
    const size_t start = at;
    value = 0;
    // A field takes at most five digits, so its value stays below 100000. A sixth digit is then
    // checked as the separator, and the field fails.
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && at - start < 5)
        value = value * 10 + (text[at++] - u'0');
    if (at == start) return false;
    // The last field must end the text, so trailing characters make the parse fail.
    if (separator == 0) return at == text.size();
    if (at >= text.size() || text[at] != separator) return false;
    ++at;
    return true;
}

}  // namespace

bool ParsePowerActionTime(const std::u16string& text, SYSTEMTIME* time) {
    int fields[6];
    const char16_t separators[6] = {u'-', u'-', u' ', u':', u':', 0};
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
        if (!ReadField(text, at, separators[i], fields[i])) return false;
    SYSTEMTIME parsed{};
    parsed.wYear = static_cast<WORD>(fields[0]);
    parsed.wMonth = static_cast<WORD>(fields[1]);
    parsed.wDay = static_cast<WORD>(fields[2]);
    parsed.wHour = static_cast<WORD>(fields[3]);
    parsed.wMinute = static_cast<WORD>(fields[4]);
    parsed.wSecond = static_cast<WORD>(fields[5]);
    // The conversion refuses a month 13, a 31st of April and the like.
    FILETIME check;
    if (!SystemTimeToFileTime(&parsed, &check)) return false;
    // The round trip through FILETIME also fills in the day of the week, which the text does not
    // carry.
    FileTimeToSystemTime(&check, time);
    return true;
}

std::u16string LocaleDateTimeText(const SYSTEMTIME& time) {
    WCHAR date[128] = {0};
    WCHAR clock[128] = {0};
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, clock, 128);
    return std::u16string(date) + u" " + clock;
}

FILETIME FileTimeHoursBefore(const SYSTEMTIME& time, unsigned hours) {
    FILETIME ft{};
    SystemTimeToFileTime(&time, &ft);
    ULARGE_INTEGER value;
    value.LowPart = ft.dwLowDateTime;
    value.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100-nanosecond ticks, so one hour is 3600 × 10,000,000 = 36,000,000,000
    // ticks. 24 hours are 864,000,000,000 ticks.
    value.QuadPart -= static_cast<ULONGLONG>(hours) * 3600ULL * 10000000ULL;
    ft.dwLowDateTime = value.LowPart;
    ft.dwHighDateTime = value.HighPart;
    return ft;
}
