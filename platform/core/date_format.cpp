// GetDateFormatW / GetTimeFormatW and the thread locale. Pictures ("yyyy-MM-dd", "HH:mm:ss tt")
// follow the original's picture language. Without a picture, English (United States) and the
// invariant locale use their fixed forms; the user and system default locales use the user's
// LC_TIME locale through strftime (%x, %X), which is what a Linux user expects to see.
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// Each thread starts at 0x0409, and only SetThreadLocale changes it. The format functions take
// their locale from the caller, not from here.
thread_local LCID t_threadLocale = 0x0409;

enum class Style { English, Invariant, User };

// English covers any locale whose low 16 bits are 0x0409, whatever the bits above. Invariant is
// only LOCALE_INVARIANT exactly. Everything else, the default locale constants included, uses the
// user's LC_TIME.
Style StyleOf(LCID locale) {
    if (locale == LOCALE_INVARIANT) return Style::Invariant;
    if ((locale & 0xFFFF) == 0x0409) return Style::English;
    return Style::User;
}

// Both locales are created once per process and never freed. English and Invariant take day names,
// month names and the AM/PM marker from the C locale.
locale_t LocaleFor(Style style) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (style != Style::User) return c;
    // The user's LC_TIME as the environment names it, read once: the original reads the user's
    // regional settings once per process too.
    static locale_t user = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        // If the environment names a locale newlocale cannot load, the C locale is used instead.
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return user;
}

// Milliseconds are dropped, and tm_yday and tm_isdst stay zero.
tm ToTm(const SYSTEMTIME& st) {
    tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_wday = st.wDayOfWeek;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    return t;
}

// If the text does not fit the 256-byte buffer, strftime_l returns 0 and the result is an empty
// string.
std::u16string Strftime(const char* fmt, const tm& t, Style style) {
    char buf[256];
    size_t n = strftime_l(buf, sizeof buf, fmt, &t, LocaleFor(style));
    return hl::Utf8ToUtf16(std::string_view(buf, n));
}

// A picture element: a run of one letter, or literal text.
struct Token {
    char16_t letter;  // 0 for literal text
    // Length of the run, e.g. 4 for "dddd"; 0 for literal text.
    size_t count;
    std::u16string text;
};

// Splits a picture into runs of the given letters and literal text; adjacent literal characters
// merge into one token. Quoted text is literal, and a doubled quote inside it is one quote, so "h
// 'o''clock'" gives h then " o'clock". An unclosed quote runs to the end.
std::vector<Token> Tokenize(const char16_t* picture, const char16_t* letters) {
    std::vector<Token> out;
    auto literal = [&](char16_t c) {
        if (out.empty() || out.back().letter) out.push_back({0, 0, {}});
        out.back().text.push_back(c);
    };
    for (const char16_t* p = picture; *p;) {
        if (*p == u'\'') {
            ++p;
            while (*p) {
                if (*p == u'\'' && p[1] == u'\'') {
                    literal(u'\'');
                    p += 2;
                } else if (*p == u'\'') {
                    ++p;
                    break;
                } else {
                    literal(*p++);
                }
            }
            continue;
        }
        // Any run length is accepted, so "ddddd" is one d token of count 5.
        if (std::char_traits<char16_t>::find(letters, std::char_traits<char16_t>::length(letters), *p)) {
            char16_t c = *p;
            size_t n = 0;
            while (*p == c) {
                ++p;
                ++n;
            }
            out.push_back({c, n, {}});
            continue;
        }
        literal(*p++);
    }
    return out;
}

// Decimal, zero-padded to minDigits and never cut. Number(7, 2) is "07" and Number(2024, 2) is
// "2024".
std::u16string Number(unsigned v, size_t minDigits) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    while (s.size() < minDigits) s.insert(s.begin(), u'0');
    return s;
}

std::u16string ExpandDate(const char16_t* picture, const SYSTEMTIME& st, Style style) {
    tm t = ToTm(st);
    std::u16string out;
    // In a date picture, letters other than d, M, y and g are literal text, so "HH" is copied as
    // it stands.
    for (const Token& tok : Tokenize(picture, u"dMyg")) {
        switch (tok.letter) {
            case 0: out += tok.text; break;
            case u'd':
                // d and dd are the day number. ddd is the abbreviated weekday name, and dddd or
                // longer is the full name, both from strftime in the chosen locale.
                if (tok.count <= 2) out += Number(st.wDay, tok.count);
                else out += Strftime(tok.count == 3 ? "%a" : "%A", t, style);
                break;
            case u'M':
                if (tok.count <= 2) out += Number(st.wMonth, tok.count);
                else out += Strftime(tok.count == 3 ? "%b" : "%B", t, style);
                break;
            case u'y':
                // y and yy are the year mod 100: 2005 gives "5" with y and "05" with yy. yyy or
                // longer is the full year, padded to four digits.
                if (tok.count <= 2) out += Number(st.wYear % 100, tok.count);
                else out += Number(st.wYear, 4);
                break;
            // A g run of any length gives the fixed era text.
            case u'g': out += u"A.D."; break;
        }
    }
    return out;
}

// Drops the elements of `drop` together with the separator that leads to them ("HH:mm:ss" without
// seconds is "HH:mm", "h:mm tt" without the marker is "h:mm").
std::vector<Token> Without(std::vector<Token> tokens, const char16_t* drop) {
    std::vector<Token> out;
    for (const Token& tok : tokens) {
        if (tok.letter && std::char_traits<char16_t>::find(drop, std::char_traits<char16_t>::length(drop), tok.letter)) {
            // Only a literal following an earlier kept element is removed with the dropped one.
            // For "HH:mm:ss" without s, the ":" before ss goes and "HH:mm" remains.
            if (!out.empty() && !out.back().letter && out.size() > 1) out.pop_back();
            continue;
        }
        out.push_back(tok);
    }
    while (!out.empty() && !out.back().letter) out.pop_back();  // no dangling separator
    while (!out.empty() && !out.front().letter) out.erase(out.begin());
    return out;
}

std::u16string ExpandTime(const char16_t* picture, const SYSTEMTIME& st, DWORD flags, Style style) {
    std::vector<Token> tokens = Tokenize(picture, u"hHmst");
    // TIME_NOMINUTESORSECONDS wins when both it and TIME_NOSECONDS are set.
    if (flags & TIME_NOMINUTESORSECONDS) tokens = Without(tokens, u"ms");
    else if (flags & TIME_NOSECONDS) tokens = Without(tokens, u"s");
    // In 24-hour mode the marker is dropped too, so "h:mm tt" becomes "h:mm" and shows the 0–23
    // hour.
    if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) tokens = Without(tokens, u"t");
    tm t = ToTm(st);
    std::u16string marker = Strftime("%p", t, style);
    // A locale whose %p is empty still gets AM or PM, chosen by the hour.
    if (marker.empty()) marker = st.wHour < 12 ? u"AM" : u"PM";
    std::u16string out;
    for (const Token& tok : tokens) {
        switch (tok.letter) {
            case 0: out += tok.text; break;
            case u'h':
                // Without the flag, h runs 1–12: hour 0 and hour 12 both show as 12, and 13 shows
                // as 1. A run of two or more pads to two digits.
                if (flags & TIME_FORCE24HOURFORMAT) out += Number(st.wHour, tok.count > 1 ? 2 : 1);
                else out += Number(st.wHour % 12 ? st.wHour % 12 : 12, tok.count > 1 ? 2 : 1);
                break;
            case u'H': out += Number(st.wHour, tok.count > 1 ? 2 : 1); break;
            case u'm': out += Number(st.wMinute, tok.count > 1 ? 2 : 1); break;
            case u's': out += Number(st.wSecond, tok.count > 1 ? 2 : 1); break;
            // t is the first character of the marker; tt or longer is the whole marker.
            case u't': out += tok.count > 1 ? marker : marker.substr(0, 1); break;
        }
    }
    return out;
}

// Unlike the code page converters, the count includes the terminating NUL, both when measuring
// (cch 0) and on success. A short buffer receives nothing.
int Deliver(const std::u16string& s, LPWSTR out, int cch) {
    int needed = static_cast<int>(s.size() + 1);
    if (cch == 0) return needed;
    if (needed > cch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, s.c_str(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}

// Fills in the day of the week as the original does, and rejects what is no date.
bool ValidDate(const SYSTEMTIME& in, SYSTEMTIME* out) {
    FILETIME ft;
    SYSTEMTIME probe = in;
    // The time of day is cleared so that only the date decides whether the conversion succeeds.
    // The caller's time fields are kept unchanged in *out.
    probe.wHour = probe.wMinute = probe.wSecond = probe.wMilliseconds = 0;
    // A date counts as rejected exactly when SystemTimeToFileTime refuses it.
    if (!SystemTimeToFileTime(&probe, &ft)) return false;
    SYSTEMTIME norm;
    FileTimeToSystemTime(&ft, &norm);
    *out = in;
    // Only the weekday is taken from the round trip, replacing whatever wDayOfWeek the caller
    // passed; ddd and dddd depend on it.
    out->wDayOfWeek = norm.wDayOfWeek;
    return true;
}

}  // namespace

int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate) {
    // A negative size, or a null buffer with a nonzero size, fails before the flags are checked.
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD forms = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH;
    // LOCALE_NOUSEROVERRIDE is accepted and has no effect.
    DWORD flags = dwFlags & ~LOCALE_NOUSEROVERRIDE;
    // Rejects unknown flags, a form flag together with a picture, and more than one form flag. x &
    // (x - 1) is nonzero once x has two bits set, e.g. 3 & 2 is 2. The reading-order flags pass
    // and do not change the output.
    if ((flags & ~(forms | DATE_LTRREADING | DATE_RTLREADING)) || (lpFormat && (flags & forms)) ||
        ((flags & forms) & ((flags & forms) - 1))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (lpDate) {
        if (!ValidDate(*lpDate, &st)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else {
        GetLocalTime(&st);
    }
    Style style = StyleOf(Locale);
    std::u16string text;
    // An explicit picture wins. Long date and year-month have fixed pictures per style. The short
    // date is strftime's %x for the user locale and a fixed picture for the others.
    if (lpFormat) {
        text = ExpandDate(lpFormat, st, style);
    } else if (flags & DATE_LONGDATE) {
        text = ExpandDate(style == Style::Invariant ? u"dddd, dd MMMM yyyy" : u"dddd, MMMM d, yyyy", st, style);
    } else if (flags & DATE_YEARMONTH) {
        text = ExpandDate(style == Style::Invariant ? u"yyyy MMMM" : u"MMMM yyyy", st, style);
    } else if (style == Style::User) {
        text = Strftime("%x", ToTm(st), style);
    } else {
        text = ExpandDate(style == Style::Invariant ? u"MM/dd/yyyy" : u"M/d/yyyy", st, style);
    }
    return Deliver(text, lpDateStr, cchDate);
}

int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
    if ((dwFlags & ~(known | LOCALE_NOUSEROVERRIDE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (lpTime) {
        st = *lpTime;
        // Only the time fields are range-checked here; the date fields of lpTime are not examined.
        if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else {
        GetLocalTime(&st);
    }
    Style style = StyleOf(Locale);
    DWORD flags = dwFlags & known;
    std::u16string text;
    if (lpFormat) {
        text = ExpandTime(lpFormat, st, flags, style);
    } else if (style == Style::User && flags == 0) {
        text = Strftime("%X", ToTm(st), style);
    } else {
        const char16_t* picture = u"h:mm:ss tt";
        if (style == Style::Invariant) picture = u"HH:mm:ss";
        if (style == Style::User) {
            // The user locale's own clock: 12 hours when it has AM/PM markers.
            const char* am = nl_langinfo_l(AM_STR, LocaleFor(style));
            // A non-empty AM string in the user's LC_TIME selects the 12-hour picture.
            picture = am && *am ? u"hh:mm:ss tt" : u"HH:mm:ss";
        }
        text = ExpandTime(picture, st, flags, style);
    }
    return Deliver(text, lpTimeStr, cchTime);
}

LCID GetThreadLocale(void) { return t_threadLocale; }

BOOL SetThreadLocale(LCID Locale) {
    // The default locale constants are stored as 0x0409, so GetThreadLocale then returns 0x0409.
    if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT) Locale = 0x0409;
    // A real locale names a primary language; sort bits (16-19) may be set, nothing above them.
    if ((Locale & 0x3FF) == 0 || (Locale >> 20) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_threadLocale = Locale;
    return TRUE;
}

// Every default locale query reports 0x0409, the same value each thread's locale starts with.
LCID GetSystemDefaultLCID(void) { return 0x0409; }
LCID GetUserDefaultLCID(void) { return 0x0409; }
LANGID GetUserDefaultLangID(void) { return 0x0409; }
LANGID GetSystemDefaultLangID(void) { return 0x0409; }
