// Clocks, FILETIME arithmetic and the time zone. FILETIME counts 100 ns since 1601-01-01 UTC;
// the performance counter runs at 10 MHz on CLOCK_MONOTONIC, as it does on current Windows.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "hl/environment.h"
#include "hl/faults.h"
#include "hl/strings.h"
#include "win32/core.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
// This is 864,000,000,000 ticks. Multiplied by kDaysFrom1601To1970 it gives 116444736000000000,
// the FILETIME of 1970-01-01.
constexpr ULONGLONG kTicksPerDay = kTicksPerSecond * 86400ULL;
constexpr long long kDaysFrom1601To1970 = 134774;
// The largest signed 64-bit value; counts above it are refused as input.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day last. For 2024-02-29, y becomes 2023 and doy is
    // (153 × 11 + 2) / 5 + 28 = 365. Then doe = 23 × 365 + 5 + 365 = 8765, and the result is
    // 730485 + 8765 - 719468 = 19782.
    y -= m <= 2;
    // Subtracting 399 makes the division round toward minus infinity for negative years.
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 19782 gives doe 8765, yoe 23, doy 365 and mp 11, which yields
// day 29, month 2 and year 2024. It takes days relative to 1970, so negative input reaches back to
// 1601.
void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12. SystemTimeToFileTime tests the month earlier in its || chain, so it only
// reaches this with a valid month.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

ULONGLONG ToTicks(const FILETIME& ft) {
    return static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG t) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

SYSTEMTIME FromTicksToSystemTime(ULONGLONG t) {
    // Whole days since 1601 and the ticks within the day. For 116444736000000000, days is 134774
    // and rest is 0, so the date is CivilFromDays(0), 1970-01-01, and the weekday is 134775 % 7 =
    // 4, a Thursday.
    long long days = static_cast<long long>(t / kTicksPerDay);
    ULONGLONG rest = t % kTicksPerDay;
    long long y;
    unsigned m, d;
    CivilFromDays(days - kDaysFrom1601To1970, &y, &m, &d);
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
    st.wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60) % 60);
    st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    // Sub-millisecond ticks are dropped, not rounded.
    st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return st;
}

timespec Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts;
}

// localtime_r with the zone as the environment names it now: tzset re-reads TZ, which must not race
// with SetEnvironmentVariableW.
tm LocalTm(time_t t) {
    tm r{};
    std::lock_guard<std::mutex> g(hl::EnvironmentLock());
    tzset();
    localtime_r(&t, &r);
    return r;
}

// ---- time zone rules -------------------------------------------------------------------------

struct Transition {
    time_t at;       // first second of the new offset
    long fromOffset;  // seconds east of UTC before it
    bool toDaylight;
};

// What StudyYear learned for one year: the first standard and first daylight offsets and names
// seen, plus the first change into daylight and the first change out of it. Each optional stays
// empty when the year has no such reading.
struct ZoneYear {
    bool hasStandard = false;
    long standardOffset = 0;
    std::optional<long> daylightOffset;
    std::string standardName, daylightName;
    std::optional<Transition> toDaylight, toStandard;
};

// The year's transitions: one probe a day, then a bisection to the second.
ZoneYear StudyYear(int year) {
    ZoneYear z;
    // The zone is read once for the whole study: reading it again for each of the year's probes
    // costs a look at the zone file each time, several milliseconds for the year.
    std::lock_guard<std::mutex> g(hl::EnvironmentLock());
    tzset();
    // No tzset here: the zone read above serves every probe, under the same lock.
    auto probe = [](time_t t) {
        tm r{};
        localtime_r(&t, &r);
        return r;
    };
    // The span is padded by 14 hours on each side of the UTC year, so the local year, which can
    // start hours earlier or later, is covered.
    time_t begin = static_cast<time_t>(DaysFromCivil(year, 1, 1) * 86400 - 14 * 3600);
    time_t end = static_cast<time_t>(DaysFromCivil(year + 1, 1, 1) * 86400 + 14 * 3600);
    tm prev = probe(begin);
    // Only the first standard reading and the first daylight reading are kept; later ones are
    // ignored.
    auto note = [&](const tm& t) {
        if (t.tm_isdst > 0) {
            if (!z.daylightOffset) {
                z.daylightOffset = t.tm_gmtoff;
                z.daylightName = t.tm_zone ? t.tm_zone : "";
            }
        } else if (!z.hasStandard) {
            z.hasStandard = true;
            z.standardOffset = t.tm_gmtoff;
            z.standardName = t.tm_zone ? t.tm_zone : "";
        }
    };
    note(prev);
    for (time_t t = begin + 86400; t <= end; t += 86400) {
        tm cur = probe(t);
        note(cur);
        // A change in either the offset or the daylight flag counts. A standard-to-standard offset
        // change is therefore found as well.
        if (cur.tm_gmtoff != prev.tm_gmtoff || (cur.tm_isdst > 0) != (prev.tm_isdst > 0)) {
            time_t lo = t - 86400, hi = t;
            // Invariant: lo shows the old state and hi the new one. The loop ends with hi at the
            // first second of the new state, after about 17 probes since 86400 < 2^17.
            while (hi - lo > 1) {
                time_t mid = lo + (hi - lo) / 2;
                tm m = probe(mid);
                if (m.tm_gmtoff == prev.tm_gmtoff && (m.tm_isdst > 0) == (prev.tm_isdst > 0)) lo = mid;
                else hi = mid;
            }
            Transition tr{hi, prev.tm_gmtoff, cur.tm_isdst > 0};
            if (tr.toDaylight && !z.toDaylight) z.toDaylight = tr;
            // toStandard is kept only for a change out of daylight. A change between two standard
            // offsets is found but kept in neither field.
            if (!tr.toDaylight && prev.tm_isdst > 0 && !z.toStandard) z.toStandard = tr;
        }
        prev = cur;
    }
    return z;
}

// Studies the year again only when the year or TZ differs from the last call, since a study costs
// hundreds of probes. cachedYear starts at -1, so the first call always studies. The result is the
// shared static, replaced by the next restudy.
const ZoneYear& CachedYear(int year) {
    static std::mutex lock;
    static ZoneYear cached;
    static int cachedYear = -1;
    static std::string cachedTz = "\x01";
    // TZ is read before the lock is taken, so a change to it between two calls triggers a fresh
    // study.
    std::string tz = hl::GetEnv("TZ").value_or("\x02");
    std::lock_guard<std::mutex> g(lock);
    if (year != cachedYear || tz != cachedTz) {
        cached = StudyYear(year);
        cachedYear = year;
        cachedTz = tz;
    }
    return cached;
}

// A transition as the original states it: month, weekday, its occurrence in the month (5 = the
// last) and the wall-clock time of the offset in force before it.
SYSTEMTIME RuleDate(const Transition& tr) {
    // The local clock time just before the change, read in the old offset. For a change at 07:00
    // UTC with fromOffset -18000, wall is 02:00.
    time_t wall = tr.at + tr.fromOffset;
    tm w{};
    gmtime_r(&wall, &w);
    SYSTEMTIME st{};
    st.wMonth = static_cast<WORD>(w.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(w.tm_wday);
    unsigned year = static_cast<unsigned>(w.tm_year + 1900);
    // wDay is 5 whenever no later same weekday fits in the month, and otherwise the occurrence
    // number. For example, 3 November gives (3 - 1) / 7 + 1 = 1, while 24 April gives 5 because 31
    // > 30.
    st.wDay = static_cast<WORD>(static_cast<unsigned>(w.tm_mday) + 7 > DaysInMonth(year, st.wMonth)
                                    ? 5
                                    : (w.tm_mday - 1) / 7 + 1);
    st.wHour = static_cast<WORD>(w.tm_hour);
    st.wMinute = static_cast<WORD>(w.tm_min);
    st.wSecond = static_cast<WORD>(w.tm_sec);
    return st;
}

void CopyName(WCHAR (&dst)[32], const std::string& name) {
    std::u16string w = hl::Utf8ToUtf16(name);
    // At most 31 units are copied, leaving room for the terminator in the 32-unit field.
    size_t n = w.size() < 31 ? w.size() : 31;
    std::memcpy(dst, w.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

}  // namespace

// Keeps the low 32 bits of the 64-bit count and adds the offset, so the sum wraps modulo 2^32.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()) + hl::TickCountOffset(); }

ULONGLONG GetTickCount64(void) {
    timespec ts = Now(CLOCK_BOOTTIME);
    // CLOCK_BOOTTIME keeps counting through suspend. 12 s and 345,678,901 ns give 12,345 ms.
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000ULL + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000ULL;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    timespec ts = Now(CLOCK_MONOTONIC);
    // Nanoseconds divided by 100 give 100 ns units: 1 s and 250 ns give 10,000,002.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * static_cast<LONGLONG>(kTicksPerSecond) +
                                   ts.tv_nsec / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = static_cast<LONGLONG>(kTicksPerSecond);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime) return;
    timespec ts = Now(CLOCK_REALTIME);
    // Unix seconds are moved to the 1601 base before scaling. Unix 0 becomes 11,644,473,600 s,
    // which is 116444736000000000 ticks.
    ULONGLONG t = (static_cast<ULONGLONG>(ts.tv_sec + kDaysFrom1601To1970 * 86400LL)) * kTicksPerSecond +
                  static_cast<ULONGLONG>(ts.tv_nsec) / 100;
    *lpSystemTimeAsFileTime = FromTicks(t);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    *lpSystemTime = FromTicksToSystemTime(ToTicks(ft));
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    timespec ts = Now(CLOCK_REALTIME);
    // The seconds go through the local zone, and the milliseconds come from the same timespec, so
    // the two parts agree.
    tm t = LocalTm(ts.tv_sec);
    lpSystemTime->wYear = static_cast<WORD>(t.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(t.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(t.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(t.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(t.tm_min);
    // A leap second of 60 is clamped to 59, so the result still passes SystemTimeToFileTime's
    // range checks.
    lpSystemTime->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    if (!lpSystemTime || !lpFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& s = *lpSystemTime;
    // Years are limited to 1601 through 30827. Each field is checked against its calendar range,
    // and the day against its month, leap years included.
    if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
        s.wDay > DaysInMonth(s.wYear, s.wMonth) || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
        s.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long days = DaysFromCivil(s.wYear, s.wMonth, s.wDay) + kDaysFrom1601To1970;
    // For 1970-01-01 00:00:00, days is 0 + 134774 and seconds is 11,644,473,600.
    ULONGLONG seconds = static_cast<ULONGLONG>(days) * 86400ULL + s.wHour * 3600ULL + s.wMinute * 60ULL + s.wSecond;
    *lpFileTime = FromTicks(seconds * kTicksPerSecond + s.wMilliseconds * 10000ULL);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    // Counts above kMaxFileTime are refused even though the calendar code could convert them.
    if (!lpFileTime || !lpSystemTime || ToTicks(*lpFileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpSystemTime = FromTicksToSystemTime(ToTicks(*lpFileTime));
    return TRUE;
}

// The original applies the bias in force now, not the one in force at the converted time.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (!lpFileTime || !lpLocalFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset is the one in force at the current time. For +05:30 it is 19,800 s, which is
    // 198,000,000,000 ticks.
    long long offset = LocalTm(time(nullptr)).tm_gmtoff * static_cast<long long>(kTicksPerSecond);
    ULONGLONG t = ToTicks(*lpFileTime);
    // Refuses a result that would fall below 0 or rise above kMaxFileTime rather than wrap.
    if ((offset < 0 && t < static_cast<ULONGLONG>(-offset)) ||
        (offset > 0 && t > kMaxFileTime - static_cast<ULONGLONG>(offset))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalFileTime = FromTicks(t + static_cast<ULONGLONG>(offset));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    // A null pointer counts as time 0.
    ULONGLONG a = lpFileTime1 ? ToTicks(*lpFileTime1) : 0;
    ULONGLONG b = lpFileTime2 ? ToTicks(*lpFileTime2) : 0;
    return a < b ? -1 : a > b ? 1 : 0;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
    if (!tzi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    // Everything starts zeroed, so a zone without rules leaves both dates and the biases at zero.
    std::memset(tzi, 0, sizeof *tzi);
    tm now = LocalTm(time(nullptr));
    const ZoneYear& z = CachedYear(now.tm_year + 1900);
    bool inDaylight = now.tm_isdst > 0;
    // Daylight is reported when it is in force now, or when this year has a daylight offset and
    // both transitions.
    bool hasDaylight = inDaylight || (z.daylightOffset && z.toDaylight && z.toStandard);
    // The offsets are taken from now where they apply, so local = UTC - (Bias + bias in force) holds
    // exactly even in a year whose standard offset changed.
    long standard = inDaylight ? z.standardOffset : now.tm_gmtoff;
    // If the year never showed a distinct standard offset, standard is taken as one hour below the
    // current daylight offset.
    if (inDaylight && (!z.hasStandard || z.standardOffset == now.tm_gmtoff)) standard = now.tm_gmtoff - 3600;
    long daylight = inDaylight ? now.tm_gmtoff : z.daylightOffset.value_or(standard);
    // Bias is minutes west of UTC. Standard -18000 s gives 300. Then DaylightBias is -(-14400 -
    // -18000) / 60 = -60.
    tzi->Bias = static_cast<LONG>(-standard / 60);
    tzi->StandardBias = 0;
    CopyName(tzi->StandardName, inDaylight ? z.standardName : std::string(now.tm_zone ? now.tm_zone : ""));
    if (hasDaylight) {
        tzi->DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
        CopyName(tzi->DaylightName, inDaylight ? std::string(now.tm_zone ? now.tm_zone : "") : z.daylightName);
        if (z.toStandard) tzi->StandardDate = RuleDate(*z.toStandard);
        if (z.toDaylight) tzi->DaylightDate = RuleDate(*z.toDaylight);
        return inDaylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
    }
    // Reached only outside daylight time, since daylight now would have set hasDaylight.
    // DaylightName therefore repeats the current zone's name, as StandardName does.
    CopyName(tzi->DaylightName, inDaylight ? z.daylightName : std::string(now.tm_zone ? now.tm_zone : ""));
    return TIME_ZONE_ID_UNKNOWN;
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        // Sleep(0) only gives up the processor and returns.
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // INFINITE never returns: pause() comes back after each signal, and the loop calls it
        // again.
        for (;;) pause();
    }
    timespec req{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into req, so a sleep interrupted by a signal resumes
    // with only the remainder.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}
