// The wide printf of the original platform as a type-safe variadic template. "%s" and "%ls" take
// wide strings in wide formats ("%s" takes narrow ones in narrow formats), "%hs" always narrow, "%S"
// the opposite width; "%c"/"%lc" a wide character, "%hc" a narrow one, "%C" the opposite width;
// d i u x X o c s p % (and e E f F g G a A) with flags "-+ #0", width, precision, "*" and the size
// prefixes h hh l ll I64 I32 I z. Integer conversions read the width of the original's 64-bit ABI:
// 32 bits without a prefix (so "%08X" of a negative int or of an address shows 8 digits), 64 with
// ll/I64/z/I; an argument narrower than its conversion keeps its own value.
// The formatter reads only the arguments that were passed: a conversion without an argument renders
// nothing; arguments carry their kind, so a string conversion shows the string it was given in either
// width, a number for a string conversion (or a string for a number) shows "(invalid)", a null string
// "(null)". "%n" consumes its argument and writes nothing. Widths and precisions are capped at 2^20.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "win32/errors.h"
#include "win32/types.h"

namespace hl {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Double, Wide, Narrow, Pointer } kind;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char16_t* ws;
        const char* ns;
        const void* p;
    };
    // The width of the argument as passed, so "%x" of a negative int shows 8 digits, not 16.
    unsigned char bytes = 8;
};

template <typename T>
FormatArg MakeFormatArg(const T& v) {
    FormatArg a{};
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, char16_t*> || std::is_same_v<U, const char16_t*>) {
        a.kind = FormatArg::Kind::Wide;
        a.ws = v;
    } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
        a.kind = FormatArg::Kind::Wide;
        a.ws = v.data();  // string_view must be NUL-terminated by the caller
    } else if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*> ||
                         std::is_same_v<U, unsigned char*> || std::is_same_v<U, const unsigned char*>) {
        a.kind = FormatArg::Kind::Narrow;
        a.ns = reinterpret_cast<const char*>(v);
    } else if constexpr (std::is_same_v<U, std::string>) {
        a.kind = FormatArg::Kind::Narrow;
        a.ns = v.c_str();
    } else if constexpr (std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = static_cast<unsigned long long>(v);
        a.bytes = sizeof(U);
    } else if constexpr (std::is_same_v<U, bool>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v ? 1 : 0;
        a.bytes = 4;
    } else if constexpr (std::is_enum_v<U>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<long long>(v);
        a.bytes = sizeof(U);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v;
        a.bytes = sizeof(U);
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = v;
        a.bytes = sizeof(U);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = FormatArg::Kind::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
        a.kind = FormatArg::Kind::Pointer;
        a.p = static_cast<const void*>(v);
    } else {
        static_assert(sizeof(U) == 0, "unsupported format argument type");
    }
    return a;
}

// Formats into out[0..cch) always NUL-terminated (when cch > 0). Returns the number of characters
// written without the NUL, or -1 when the result was cut to fit.
int VFormatW(char16_t* out, size_t cch, const char16_t* fmt, const FormatArg* args, size_t nargs);
int VFormatA(char* out, size_t cch, const char* fmt, const FormatArg* args, size_t nargs);
// Unbounded forms that return the whole result.
std::u16string VFormatW(const char16_t* fmt, const FormatArg* args, size_t nargs);
std::string VFormatA(const char* fmt, const FormatArg* args, size_t nargs);

template <typename... Args>
std::u16string FormatW(const char16_t* fmt, const Args&... args) {
    FormatArg a[sizeof...(Args) + 1] = {MakeFormatArg(args)...};
    return VFormatW(fmt, a, sizeof...(Args));
}
template <typename... Args>
std::string FormatA(const char* fmt, const Args&... args) {
    FormatArg a[sizeof...(Args) + 1] = {MakeFormatArg(args)...};
    return VFormatA(fmt, a, sizeof...(Args));
}

}  // namespace hl

#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057u)

// strsafe's bounded printf: the result is cut to cchDest - 1 characters and NUL-terminated;
// a cut result returns STRSAFE_E_INSUFFICIENT_BUFFER.
template <typename... Args>
HRESULT StringCchPrintfW(WCHAR* pszDest, size_t cchDest, const WCHAR* pszFormat, const Args&... args) {
    if (!pszDest || cchDest == 0 || !pszFormat) return STRSAFE_E_INVALID_PARAMETER;
    hl::FormatArg a[sizeof...(Args) + 1] = {hl::MakeFormatArg(args)...};
    return hl::VFormatW(pszDest, cchDest, pszFormat, a, sizeof...(Args)) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
template <typename... Args>
HRESULT StringCchPrintfA(CHAR* pszDest, size_t cchDest, const CHAR* pszFormat, const Args&... args) {
    if (!pszDest || cchDest == 0 || !pszFormat) return STRSAFE_E_INVALID_PARAMETER;
    hl::FormatArg a[sizeof...(Args) + 1] = {hl::MakeFormatArg(args)...};
    return hl::VFormatA(pszDest, cchDest, pszFormat, a, sizeof...(Args)) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
