// Clocks, FILETIME conversions, the time zone and Sleep.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "win32/core.h"

namespace {

// Joins the two 32-bit halves into one 100 ns count; Ft splits a count back into halves.
ULONGLONG Ticks(const FILETIME& ft) { return static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME Ft(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Fields that are not given, wDayOfWeek among them, stay zero because of the value-initialised
// struct.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// Multiplying before dividing keeps precision until the last step. At 10,000,000 Hz, a count of
// 12,345,678,901 gives 12,345,678,901,000 / 10,000,000 = 1,234,567 ms.
LONGLONG QpcMilliseconds() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return c.QuadPart * 1000 / f.QuadPart;
}

TEST(Time, ClocksAdvanceTogether) {
    LARGE_INTEGER f;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // The frequency must be exactly 10 MHz, so a count maps to 100 ns units.
    EXPECT_EQ(f.QuadPart, 10000000);
    ULONGLONG tick0 = GetTickCount64();
    LONGLONG qpc0 = QpcMilliseconds();
    Sleep(30);
    ULONGLONG tick1 = GetTickCount64();
    LONGLONG qpc1 = QpcMilliseconds();
    // Sleep(30) must last at least 30 ms as the performance counter sees it.
    EXPECT_GE(qpc1 - qpc0, 30);
    EXPECT_GE(tick1 - tick0, 29u);  // the tick clock counts whole milliseconds
    // The 32-bit tick count is the low half of the 64-bit one: read between two readings of that,
    // it lies between their low halves (a millisecond may pass between any two reads).
    const ULONGLONG before = GetTickCount64();
    const DWORD tick = GetTickCount();
    const ULONGLONG after = GetTickCount64();
    // The difference is taken in DWORD, so the check still holds when the low half wraps between
    // the readings.
    EXPECT_LE(tick - static_cast<DWORD>(before), static_cast<DWORD>(after - before));
    Sleep(0);  // only yields
    // A null output pointer fails instead of being written.
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Time, SystemTimeIsUtcWithMilliseconds) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    time_t now = time(nullptr);
    // 116444736000000000 is the tick count the conversion table below pairs with 1970-01-01.
    // Subtracting it and dividing by 10^7 gives Unix seconds. The 2 s tolerance covers the gap
    // between the two separate reads.
    long long unixSeconds = static_cast<long long>((Ticks(ft) - 116444736000000000ULL) / 10000000ULL);
    EXPECT_LE(std::llabs(unixSeconds - now), 2);

    SYSTEMTIME st;
    GetSystemTime(&st);
    tm utc{};
    time_t t = time(nullptr);
    gmtime_r(&t, &utc);
    // Only year, month and weekday are compared. These change at most once a day, so the gap
    // between the two reads almost never splits them.
    EXPECT_EQ(st.wYear, utc.tm_year + 1900);
    EXPECT_EQ(st.wMonth, utc.tm_mon + 1);
    EXPECT_EQ(st.wDayOfWeek, utc.tm_wday);
    EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Time, FileTimeAndSystemTimeConvert) {
    // Each case pairs a tick count with its expected fields and weekday, where 0 is Sunday. Tick 0
    // is 1601-01-01, a Monday, and the 2024 case is a leap day with 789 ms.
    struct Case {
        ULONGLONG ticks;
        SYSTEMTIME st;
        WORD dayOfWeek;
    } cases[] = {
        {0, St(1601, 1, 1), 1},
        {116444736000000000ULL, St(1970, 1, 1), 4},
        {133536836967890000ULL, St(2024, 2, 29, 12, 34, 56, 789), 4},
        {0x7FFFFFFFFFFFFFFFULL - 5807, St(30828, 9, 14, 2, 48, 5, 477), 4},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st;
        FILETIME ft = Ft(c.ticks);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(st.wYear, c.st.wYear);
        EXPECT_EQ(st.wMonth, c.st.wMonth);
        EXPECT_EQ(st.wDay, c.st.wDay);
        EXPECT_EQ(st.wHour, c.st.wHour);
        EXPECT_EQ(st.wMinute, c.st.wMinute);
        EXPECT_EQ(st.wSecond, c.st.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek);
        if (c.st.wYear > 30827) continue;  // readable, but beyond what SystemTimeToFileTime accepts
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &back));
        // The round trip drops everything below a millisecond (10,000 ticks). The 2024 case ends
        // in 0000, so it comes back unchanged, while tick 0 plus 5 would come back as 0.
        EXPECT_EQ(Ticks(back), c.ticks - c.ticks % 10000);  // a SYSTEMTIME holds milliseconds
    }
    // The first value above the largest signed 64-bit count is refused.
    FILETIME tooBig = Ft(0x8000000000000000ULL);
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Time, SystemTimeToFileTimeValidatesEveryField) {
    // Each entry breaks one rule: month 13 or 0, 29 February in a common year, 31 April, day 0,
    // hour 24, minute 60, second 60, a year before 1601, and 1000 ms.
    SYSTEMTIME bad[] = {
        St(2023, 13, 1), St(2023, 0, 1),          St(2023, 2, 29),         St(2023, 4, 31),
        St(2023, 1, 0),  St(2023, 1, 1, 24),      St(2023, 1, 1, 0, 60),   St(2023, 1, 1, 0, 0, 60),
        St(1600, 12, 31), St(2023, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto& s : bad) {
        FILETIME ft;
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&s, &ft)) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The same 29 February is accepted in a leap year.
    SYSTEMTIME leap = St(2024, 2, 29);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
}

TEST(Time, CompareFileTime) {
    // b is 2^32, whose low half is 0, below a's 5. The order therefore has to come from the high
    // half first.
    FILETIME a = Ft(5), b = Ft(0x100000000ULL), c = Ft(5);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &c), 0);
}

// Runs each case under a POSIX TZ rule (no zone files needed) and puts the environment back.
class TimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        WCHAR buf[256];
        DWORD n = GetEnvironmentVariableW(u"TZ", buf, 256);
        // An unset TZ (n = 0), or one too long for the buffer, leaves saved_ empty, and TearDown
        // then removes TZ.
        if (n > 0 && n < 256) saved_ = std::u16string(buf, n);
    }
    void TearDown() override {
        SetEnvironmentVariableW(u"TZ", saved_ ? saved_->c_str() : nullptr);
        // tzset runs after the restore so later local-time reads in the process follow the
        // restored zone.
        tzset();
    }
    static void Use(const char16_t* tz) { ASSERT_TRUE(SetEnvironmentVariableW(u"TZ", tz)); }

    // local = UTC - (Bias + the bias in force), checked against the clocks themselves.
    static void ExpectInvariant(const TIME_ZONE_INFORMATION& tzi, DWORD id) {
        // DaylightBias applies only when the id says daylight; for STANDARD and UNKNOWN the
        // standard bias is in force.
        LONG inForce = id == TIME_ZONE_ID_DAYLIGHT ? tzi.DaylightBias : tzi.StandardBias;
        SYSTEMTIME utc, local;
        GetSystemTime(&utc);
        GetLocalTime(&local);
        FILETIME fu, fl;
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &fu));
        ASSERT_TRUE(SystemTimeToFileTime(&local, &fl));
        // 600,000,000 ticks make a minute. With Bias -330 and StandardBias 0, want is 330, the
        // +05:30 offset. The tolerance of 1 allows for a minute turning between the two clock
        // reads.
        long long minutes = (static_cast<long long>(Ticks(fl)) - static_cast<long long>(Ticks(fu))) / 600000000LL;
        long long want = -(tzi.Bias + inForce);
        EXPECT_LE(std::llabs(minutes - want), 1) << minutes << " vs " << want;
    }

private:
    std::optional<std::u16string> saved_;
};

TEST_F(TimeZone, Utc) {
    // A zone with no daylight rule must report UNKNOWN, with zero biases.
    Use(u"UTC0");
    TIME_ZONE_INFORMATION tzi;
    DWORD id = GetTimeZoneInformation(&tzi);
    EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tzi.Bias, 0);
    EXPECT_EQ(tzi.DaylightBias, 0);
    EXPECT_EQ(std::u16string(tzi.StandardName), u"UTC");
    ExpectInvariant(tzi, id);
}

TEST_F(TimeZone, FixedOffsetEastOfUtc) {
    // POSIX TZ offsets are west-positive, so -5:30 is east of UTC and Bias comes out as -330
    // minutes.
    Use(u"<+0530>-5:30");
    TIME_ZONE_INFORMATION tzi;
    DWORD id = GetTimeZoneInformation(&tzi);
    EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tzi.Bias, -330);
    ExpectInvariant(tzi, id);
    FILETIME utc = Ft(116444736000000000ULL), local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // At any instant the local count is 330 minutes ahead: 330 × 60 × 10^7 = 198,000,000,000
    // ticks.
    EXPECT_EQ(Ticks(local) - Ticks(utc), 330ULL * 60 * 10000000ULL);
}

TEST_F(TimeZone, NorthernDaylightSavingRules) {
    Use(u"EST5EDT,M3.2.0,M11.1.0");
    TIME_ZONE_INFORMATION tzi;
    DWORD id = GetTimeZoneInformation(&tzi);
    // Either id is valid, depending on the date the test runs.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, 300);
    EXPECT_EQ(tzi.StandardBias, 0);
    EXPECT_EQ(tzi.DaylightBias, -60);
    EXPECT_EQ(std::u16string(tzi.StandardName), u"EST");
    EXPECT_EQ(std::u16string(tzi.DaylightName), u"EDT");
    // Second Sunday of March at 02:00 standard time; first Sunday of November at 02:00 daylight time.
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
    // In the rule M3.2.0, the 2 is the occurrence within the month, and it appears as wDay.
    EXPECT_EQ(tzi.DaylightDate.wDay, 2);
    EXPECT_EQ(tzi.DaylightDate.wHour, 2);
    EXPECT_EQ(tzi.StandardDate.wMonth, 11);
    EXPECT_EQ(tzi.StandardDate.wDay, 1);
    EXPECT_EQ(tzi.StandardDate.wHour, 2);
    ExpectInvariant(tzi, id);
}

TEST_F(TimeZone, SouthernDaylightSavingRules) {
    // In the southern hemisphere daylight starts in October and ends in April. The /3 moves the
    // April change to 03:00 (wHour 3), and Bias is -600 because the zone is ten hours east.
    Use(u"AEST-10AEDT,M10.1.0,M4.1.0/3");
    TIME_ZONE_INFORMATION tzi;
    DWORD id = GetTimeZoneInformation(&tzi);
    EXPECT_EQ(tzi.Bias, -600);
    EXPECT_EQ(tzi.DaylightBias, -60);
    EXPECT_EQ(tzi.DaylightDate.wMonth, 10);
    EXPECT_EQ(tzi.DaylightDate.wDay, 1);
    EXPECT_EQ(tzi.StandardDate.wMonth, 4);
    EXPECT_EQ(tzi.StandardDate.wHour, 3);
    ExpectInvariant(tzi, id);
    // A null pointer returns the invalid id instead of writing anything.
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

}  // namespace
