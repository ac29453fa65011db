// Code pages: the ANSI and OEM code pages are UTF-8 (so GetACP is 65001), 1200/1201 are UTF-16,
// and every other numbered code page goes through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// How a code page is carried out. Utf8 and the two Utf16 codecs are converted in this file; Iconv
// goes through iconv under a name; Unknown makes both converters fail with
// ERROR_INVALID_PARAMETER.
enum class Codec { Utf8, Utf16LE, Utf16BE, Iconv, Unknown };

// What Resolve reports for one code page. iconvName is filled only when codec is Iconv.
struct PageInfo {
    Codec codec;
    bool ansi;  // one of the pseudo code pages (CP_ACP and friends): a default character applies
    std::string iconvName;
};

// Maps a code page number to the name iconv knows it by. Any number not listed is tried as "CP"
// plus the number, so 1252 becomes "CP1252". Whether that name exists is left to IconvAvailable.
std::string IconvName(UINT cp) {
    switch (cp) {
        case 20127: return "ANSI_X3.4-1968";
        case 28591: case 28592: case 28593: case 28594: case 28595: case 28596: case 28597: case 28598:
        case 28599:
            // Consecutive pages map by offset: 28595 minus 28590 is 5, which gives ISO-8859-5.
            return "ISO-8859-" + std::to_string(cp - 28590);
        case 28603: return "ISO-8859-13";
        case 28605: return "ISO-8859-15";
        case 12000: return "UTF-32LE";
        case 12001: return "UTF-32BE";
        case 65000: return "UTF-7";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 20932: case 51932: return "EUC-JP";
        case 50220: return "ISO-2022-JP";
        case 51949: return "EUC-KR";
        case 54936: return "GB18030";
        case 10000: return "MACINTOSH";
        default: return "CP" + std::to_string(cp);
    }
}

// Probes by opening, and at once closing, a descriptor from the name to UTF-16LE. The name counts
// as available only if that iconv_open succeeds.
bool IconvAvailable(const std::string& name) {
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// Classifies a code page. The pseudo pages 0 to 3 and CP_UTF8 are all UTF-8, and only the pseudo
// ones are marked ansi. The UTF-16 pages are split by byte order. Every other number needs an
// iconv name that iconv accepts.
PageInfo Resolve(UINT cp) {
    switch (cp) {
        case CP_ACP:
        case CP_OEMCP:
        case 2:  // CP_MACCP
        case 3:  // CP_THREAD_ACP
            return {Codec::Utf8, true, {}};
        case CP_UTF8: return {Codec::Utf8, false, {}};
        case CP_UTF16LE: return {Codec::Utf16LE, false, {}};
        case CP_UTF16BE: return {Codec::Utf16BE, false, {}};
        default: {
            std::string name = IconvName(cp);
            // A page iconv cannot open is Unknown, which IsValidCodePage and both converters treat
            // as unsupported.
            if (!IconvAvailable(name)) return {Codec::Unknown, false, {}};
            return {Codec::Iconv, false, name};
        }
    }
}

// Runs iconv over the whole input. On a sequence it cannot convert, `onBad` is asked for the
// replacement bytes and the number of input bytes to skip; false from it ends the conversion.
template <typename OnBad>
bool Convert(const std::string& from, const std::string& to, const char* in, size_t inLen, std::string& out,
             OnBad onBad) {
    // iconv_open takes the target first, so `to` comes before `from`. A pair iconv cannot open
    // returns false with `out` untouched.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv's interface takes a non-const input pointer. src and left advance as input is
    // consumed, and each failure step below moves them on.
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    char buf[1024];
    bool ok = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        // Each call writes at most 1024 bytes into buf. Whatever it produced is appended before
        // the result is examined, so output from a call that stopped on a bad sequence is kept.
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) continue;
        // E2BIG only means buf filled up, so the loop runs again with an empty buf and the
        // remaining input.
        if (errno == E2BIG) continue;
        std::string replacement;
        // Defaults to skipping one byte, so a callback that leaves skip alone still makes
        // progress.
        size_t skip = 1;
        if (!onBad(src, left, replacement, skip)) {
            ok = false;
            break;
        }
        out += replacement;
        // Clamping keeps left from wrapping when the callback asks to skip past the end. For
        // example, skip 4 with 2 bytes left skips 2.
        if (skip > left) skip = left;
        src += skip;
        left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset any shift state after the bad spot
    }
    // The closing flush runs only when no callback stopped the loop, so a stopped conversion gets
    // no final shift sequence.
    if (ok) {
        char* dst = buf;
        size_t room = sizeof buf;
        iconv(cd, nullptr, nullptr, &dst, &room);  // flush a final shift sequence
        out.append(buf, static_cast<size_t>(dst - buf));
    }
    iconv_close(cd);
    return ok;
}

// UTF-16 surrogate ranges: leading (high) units are D800–DBFF and trailing (low) units are
// DC00–DFFF.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Copies a converted result to the caller's buffer by the original's rules: size 0 measures.
template <typename Ch>
int Deliver(const Ch* data, size_t count, Ch* out, int outSize) {
    // A count above 0x7FFFFFFF cannot be returned as an int, so it fails with
    // ERROR_ARITHMETIC_OVERFLOW, even on a measuring call.
    if (count > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    // outSize 0 is a measuring call. out is not touched and the count is returned; a terminator is
    // counted only if data holds one.
    if (outSize == 0) return static_cast<int>(count);
    // A short buffer receives nothing; there is no partial copy.
    if (count > static_cast<size_t>(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, data, count * sizeof(Ch));
    return static_cast<int>(count);
}

}  // namespace

// Agrees with Resolve, where the pseudo ANSI pages are UTF-8.
UINT GetACP(void) { return CP_UTF8; }

BOOL IsValidCodePage(UINT CodePage) {
    // So IsValidCodePage(CP_ACP) is FALSE, even though both converters accept CP_ACP.
    if (CodePage <= 3) return FALSE;  // the pseudo code pages name others, they are none themselves
    // Any other number is valid exactly when Resolve can serve it, which for iconv pages means
    // iconv_open succeeds on this system.
    return Resolve(CodePage).codec != Codec::Unknown;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    // Rejected before any work: null input, a length of 0 or below -1, a negative output size, a
    // null buffer with a nonzero size, and input and output at the same address.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PageInfo cp = Resolve(CodePage);
    if (cp.codec == Codec::Unknown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 and UTF-7 accept only MB_ERR_INVALID_CHARS. Other pages accept any of the low four
    // flag bits, but not the two lowest bits together.
    const DWORD allowed = (CodePage == CP_UTF8 || CodePage == CP_UTF7) ? MB_ERR_INVALID_CHARS : 0x0F;
    if ((dwFlags & ~allowed) || ((dwFlags & 3) == 3)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
    // With -1 the length includes the terminating NUL, so the NUL is converted and counted too.
    // "ab" with -1 gives 3 units.
    size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

    std::u16string wide;
    bool invalid = false;
    switch (cp.codec) {
        // The helper reports malformed input through `invalid`. Its result is delivered unless
        // strict is set.
        case Codec::Utf8: wide = hl::Utf8ToUtf16(std::string_view(lpMultiByteStr, len), &invalid); break;
        case Codec::Utf16LE:
        case Codec::Utf16BE: {
            const auto* b = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
            bool le = cp.codec == Codec::Utf16LE;
            // Bytes are paired in the page's order. For little-endian, the bytes 41 00 become
            // U+0041.
            for (size_t i = 0; i + 1 < len; i += 2)
                wide.push_back(static_cast<char16_t>(le ? b[i] | b[i + 1] << 8 : b[i] << 8 | b[i + 1]));
            // An odd trailing byte cannot form a unit, so it becomes U+FFFD and marks the input
            // invalid.
            if (len % 2) {
                invalid = true;
                wide.push_back(0xFFFD);
            }
            break;
        }
        default: {
            std::string bytes;
            // iconv produces UTF-16LE bytes, which are copied into `wide` two bytes per unit after
            // the conversion.
            bool ok = Convert(cp.iconvName, "UTF-16LE", lpMultiByteStr, len, bytes,
                              [&](const char*, size_t, std::string& replacement, size_t& skip) {
                                  invalid = true;
                                  replacement.assign("\xFD\xFF", 2);  // U+FFFD, little-endian
                                  skip = 1;
                                  return !strict;
                              });
            // ok false with invalid still false can only come from iconv_open failing, not from
            // the data.
            if (!ok && !invalid) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // Halving drops a trailing odd byte, if any.
            wide.resize(bytes.size() / 2);
            std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
            break;
        }
    }
    // In strict mode any replacement, from whichever codec, fails the whole call with
    // ERROR_NO_UNICODE_TRANSLATION.
    if (invalid && strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(wide.data(), wide.size(), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // The same argument checks as MultiByteToWideChar, with the roles of the two buffers swapped.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PageInfo cp = Resolve(CodePage);
    if (cp.codec == Codec::Unknown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool unicodePage = CodePage == CP_UTF8 || CodePage == CP_UTF7;
    if (unicodePage && (lpDefaultChar || lpUsedDefaultChar)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // these code pages have no default character
        return 0;
    }
    // Other pages allow the two named flags and also any bits of 0x270.
    const DWORD allowed = unicodePage ? WC_ERR_INVALID_CHARS : (WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS | 0x270);
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const bool strict = dwFlags & WC_ERR_INVALID_CHARS;
    size_t len = 0;
    // -1 counts up to and including the terminating NUL, so the NUL is converted and counted.
    if (cchWideChar == -1) {
        while (lpWideCharStr[len]) ++len;
        ++len;
    } else {
        len = static_cast<size_t>(cchWideChar);
    }
    std::u16string_view text(lpWideCharStr, len);
    // Only the first byte of lpDefaultChar is used. A null or empty one falls back to "?".
    const std::string defaultChar = lpDefaultChar && *lpDefaultChar ? std::string(1, *lpDefaultChar) : "?";
    bool usedDefault = false;
    bool invalid = false;
    std::string bytes;

    switch (cp.codec) {
        case Codec::Utf8:
            if (cp.ansi) {
                // As an ANSI code page: what cannot be encoded (an unpaired surrogate) becomes the
                // default character.
                for (size_t i = 0; i < text.size(); ++i) {
                    char16_t c = text[i];
                    // A high unit followed by a low unit is a pair. Both units are consumed and
                    // encoded together as one sequence.
                    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
                        bytes += hl::Utf16ToUtf8(text.substr(i, 2));
                        ++i;
                    } else if (IsHigh(c) || IsLow(c)) {
                        invalid = usedDefault = true;
                        bytes += defaultChar;
                    } else {
                        bytes += hl::Utf16ToUtf8(text.substr(i, 1));
                    }
                }
            } else {
                // CP_UTF8 has no default character. The helper alone decides the bytes, and only
                // reports bad input through `invalid`.
                bytes = hl::Utf16ToUtf8(text, &invalid);
            }
            break;
        case Codec::Utf16LE:
        case Codec::Utf16BE:
            // U+0041 gives 41 00 for little-endian and 00 41 for big-endian. Units are written as
            // they are, so this branch never sets invalid.
            for (char16_t c : text) {
                char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
                bytes.push_back(cp.codec == Codec::Utf16LE ? lo : hi);
                bytes.push_back(cp.codec == Codec::Utf16LE ? hi : lo);
            }
            break;
        default: {
            // The units are handed to iconv as their raw bytes, two per unit.
            std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
            bool ok = Convert("UTF-16LE", cp.iconvName, in.data(), in.size(), bytes,
                              [&](const char* at, size_t left, std::string& replacement, size_t& skip) {
                                  char16_t c;
                                  std::memcpy(&c, at, 2);
                                  char16_t next = 0;
                                  if (left >= 4) std::memcpy(&next, at + 2, 2);
                                  bool pair = IsHigh(c) && IsLow(next);
                                  if (!pair && (IsHigh(c) || IsLow(c))) invalid = true;
                                  usedDefault = true;
                                  replacement = defaultChar;
                                  skip = pair ? 4 : 2;
                                  return !(strict && invalid);
                              });
            // As in MultiByteToWideChar, this case means iconv_open failed rather than the data.
            if (!ok && !invalid) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            break;
        }
    }
    if (invalid && strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Written only after success; every failing return above leaves *lpUsedDefaultChar untouched.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return Deliver(bytes.data(), bytes.size(), lpMultiByteStr, cbMultiByte);
}
