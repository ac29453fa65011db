// The wide string helpers of kernel32, user32 and the CRT over char16_t.
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "win32/core.h"

namespace {

// Case mapping is Unicode's simple mapping for the BMP, taken from glibc's C.UTF-8 tables so that
// the process's own locale settings never change it.
locale_t Utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char16_t Upper(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    locale_t loc = Utf8Locale();
    if (!loc || IsSurrogate(c)) return c;
    wint_t u = towupper_l(static_cast<wint_t>(c), loc);
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t Lower(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    locale_t loc = Utf8Locale();
    if (!loc || IsSurrogate(c)) return c;
    wint_t l = towlower_l(static_cast<wint_t>(c), loc);
    return l <= 0xFFFF ? static_cast<char16_t>(l) : c;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The original compares linguistically: letters without regard to case first, and only when the
// texts are otherwise equal does case decide, lower case first ("a" < "A" < "b"). This is that
// order for the texts the system compares (names, paths, identifiers).
int Collate(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    int caseOrder = 0;
    size_t i = 0;
    for (;; ++i) {
        char16_t ca = a[i], cb = b[i];
        if (!ca || !cb) {
            if (ca != cb) return ca ? 1 : -1;
            break;
        }
        char16_t la = Lower(ca), lb = Lower(cb);
        if (la != lb) return la < lb ? -1 : 1;
        if (!caseOrder && ca != cb) caseOrder = ca == la ? -1 : 1;
    }
    return ignoreCase ? 0 : caseOrder;
}

}  // namespace

int lstrlenW(LPCWSTR s) {
    if (!s) return 0;
    int n = 0;
    while (s[n]) ++n;
    return n;
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int cchMax) {
    if (!dst || !src) return nullptr;
    int i = 0;
    for (; i + 1 < cchMax && src[i]; ++i) dst[i] = src[i];
    if (cchMax > 0) dst[i] = 0;
    return dst;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return Collate(a, b, false); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Collate(a, b, true); }

int _wcsicmp(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (;; ++a, ++b) {
        int d = static_cast<int>(AsciiLower(*a)) - static_cast<int>(AsciiLower(*b));
        if (d || !*a) return d;
    }
}

int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t n) {
    if (n == 0) return 0;
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (; n; --n, ++a, ++b) {
        int d = static_cast<int>(AsciiLower(*a)) - static_cast<int>(AsciiLower(*b));
        if (d || !*a) return d;
    }
    return 0;
}

// A pointer whose high word is zero carries one character in its low word, and the converted
// character comes back the same way.
LPWSTR CharUpperW(LPWSTR s) {
    uintptr_t v = reinterpret_cast<uintptr_t>(s);
    if ((v >> 16) == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Upper(static_cast<char16_t>(v))));
    for (LPWSTR p = s; *p; ++p) *p = Upper(*p);
    return s;
}

LPWSTR CharLowerW(LPWSTR s) {
    uintptr_t v = reinterpret_cast<uintptr_t>(s);
    if ((v >> 16) == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Lower(static_cast<char16_t>(v))));
    for (LPWSTR p = s; *p; ++p) *p = Lower(*p);
    return s;
}
