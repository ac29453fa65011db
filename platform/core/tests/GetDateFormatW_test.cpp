// GetDateFormatW, GetTimeFormatW and the thread locale.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>
#include <thread>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// Tuesday, 5 March 2024, 14:07:09.
SYSTEMTIME Sample() {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 5;
    st.wDayOfWeek = 6;  // wrong on purpose: the original works the weekday out itself
    st.wHour = 14;
    st.wMinute = 7;
    st.wSecond = 9;
    return st;
}

// A successful call returns the count including the NUL, hence n - 1 characters. "<fail>" makes a
// failure show up as a mismatch in EXPECT_EQ.
std::u16string Date(LCID lcid, DWORD flags, const char16_t* picture) {
    SYSTEMTIME st = Sample();
    WCHAR buf[128];
    int n = GetDateFormatW(lcid, flags, &st, picture, buf, 128);
    return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<fail>";
}

std::u16string Time(LCID lcid, DWORD flags, const char16_t* picture) {
    SYSTEMTIME st = Sample();
    WCHAR buf[128];
    int n = GetTimeFormatW(lcid, flags, &st, picture, buf, 128);
    return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<fail>";
}

// Quoted text is copied literally, and two apostrophes inside quotes give one, so "'year '''yy"
// renders as "year '24". A single y still gives two digits here.
TEST(GetDateFormatW, Pictures) {
    struct Case {
        const char16_t* picture;
        const char16_t* want;
    } cases[] = {
        {u"yyyy-MM-dd", u"2024-03-05"},
        {u"d/M/yy", u"5/3/24"},
        {u"dddd, MMMM dd", u"Tuesday, March 05"},
        {u"ddd MMM y", u"Tue Mar 24"},
        {u"'day' d 'of' MMMM, 'year '''yy", u"day 5 of March, year '24"},
        {u"gg yyyy", u"A.D. 2024"},
        {u"HH:mm", u"HH:mm"},  // time letters mean nothing in a date picture
    };
    for (const auto& c : cases) EXPECT_EQ(Date(0x0409, 0, c.picture), c.want);
}

TEST(GetDateFormatW, FixedForms) {
    // The invariant locale's short form pads month and day to two digits, unlike the 0x0409 short
    // form.
    EXPECT_EQ(Date(0x0409, DATE_SHORTDATE, nullptr), u"3/5/2024");
    EXPECT_EQ(Date(0x0409, DATE_LONGDATE, nullptr), u"Tuesday, March 5, 2024");
    EXPECT_EQ(Date(0x0409, DATE_YEARMONTH, nullptr), u"March 2024");
    EXPECT_EQ(Date(LOCALE_INVARIANT, 0, nullptr), u"03/05/2024");
    // The user's own form is strftime's %x in the user's LC_TIME.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!user) user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    tm t{};
    // tm counts years from 1900 and months from 0, so 124 and 2 mean 5 March 2024, and tm_wday 2
    // is Tuesday.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_wday = 2;
    char buf[64];
    strftime_l(buf, sizeof buf, "%x", &t, user);
    EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr), hl::Utf8ToUtf16(buf));
    freelocale(user);
}

TEST(GetDateFormatW, SizesAndErrors) {
    SYSTEMTIME st = Sample();
    // A null buffer with size 0 asks for the needed size: four digits plus the NUL make 5, so a
    // 4-unit buffer fails.
    EXPECT_EQ(GetDateFormatW(0x0409, 0, &st, u"yyyy", nullptr, 0), 5);
    WCHAR small[4];
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(0x0409, 0, &st, u"yyyy", small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WCHAR buf[16];
    SetLastError(0);
    // A fixed-form flag cannot be combined with a picture, and two fixed forms cannot be combined
    // with each other.
    EXPECT_EQ(GetDateFormatW(0x0409, DATE_SHORTDATE, &st, u"yyyy", buf, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(0x0409, DATE_SHORTDATE | DATE_LONGDATE, &st, nullptr, buf, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    SYSTEMTIME bad = st;
    bad.wMonth = 13;
    SetLastError(0);
    // Month 13 is out of range and is rejected as a parameter error rather than wrapped.
    EXPECT_EQ(GetDateFormatW(0x0409, 0, &bad, u"yyyy", buf, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // No date: today.
    SYSTEMTIME today;
    GetLocalTime(&today);
    // A null SYSTEMTIME formats the current local date, which is compared with the year
    // GetLocalTime returned.
    EXPECT_GT(GetDateFormatW(0x0409, 0, nullptr, u"yyyy", buf, 16), 0);
    EXPECT_EQ(std::u16string(buf), hl::Utf8ToUtf16(std::to_string(today.wYear)));
}

// H is 24-hour and h is 12-hour, and single letters are not padded. TIME_NOSECONDS drops the
// seconds together with their separator, and TIME_NOTIMEMARKER drops tt with its leading space.
// TIME_FORCE24HOURFORMAT turns h into 24-hour time and also drops the marker. A null picture uses
// the locale's "h:mm:ss tt".
TEST(GetTimeFormatW, PicturesAndFlags) {
    struct Case {
        DWORD flags;
        const char16_t* picture;
        const char16_t* want;
    } cases[] = {
        {0, u"HH:mm:ss", u"14:07:09"},
        {0, u"h:m:s tt", u"2:7:9 PM"},
        {0, u"hh t", u"02 P"},
        {0, u"'at' H 'o''clock'", u"at 14 o'clock"},
        {TIME_NOSECONDS, u"HH:mm:ss", u"14:07"},
        {TIME_NOMINUTESORSECONDS, u"HH:mm:ss", u"14"},
        {TIME_NOTIMEMARKER, u"h:mm tt", u"2:07"},
        {TIME_FORCE24HOURFORMAT, u"h:mm tt", u"14:07"},
        {0, nullptr, u"2:07:09 PM"},
        {TIME_NOSECONDS, nullptr, u"2:07 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(Time(0x0409, c.flags, c.picture), c.want) << c.flags;
    EXPECT_EQ(Time(LOCALE_INVARIANT, 0, nullptr), u"14:07:09");
    SYSTEMTIME midnight{};
    midnight.wYear = 2024;
    midnight.wMonth = 1;
    midnight.wDay = 1;
    WCHAR buf[32];
    // Hour 0 shows as 12 in the 12-hour form, with AM.
    ASSERT_GT(GetTimeFormatW(0x0409, 0, &midnight, u"h tt", buf, 32), 0);
    EXPECT_EQ(std::u16string(buf), u"12 AM");
    SYSTEMTIME bad = Sample();
    // Hour 24 is out of range; valid hours run from 0 to 23.
    bad.wHour = 24;
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatW(0x0409, 0, &bad, u"HH", buf, 32), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Locale, ThreadLocaleIsPerThread) {
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
    EXPECT_TRUE(SetThreadLocale(0x0407));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    LCID other = 0;
    // A fresh thread still sees 0x0409, which shows that SetThreadLocale changed only the calling
    // thread.
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 0x0409u);
    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Restoring 0x0409 keeps later tests in this process on the default locale.
    EXPECT_TRUE(SetThreadLocale(0x0409));
}

}  // namespace
