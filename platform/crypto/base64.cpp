/*
 * Converts between UTF-16 base64 text and bytes for the two CryptoAPI string calls, using the
 * standard alphabet with '=' padding. Decoding runs twice: a pass with no output checks the text
 * and counts the bytes, and only then does a second pass write into the caller's buffer. Encoding
 * works out the exact length first, then writes four characters per three bytes, with a line end
 * after every 64 characters and after a shorter last line.
 */
#include <string_view>

#include "crypto_objects.h"

using namespace hl::crypto;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

bool IsSkipped(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Decodes `text` into `out` (null: only counts). Returns the byte count, or -1 for text that is not
// base64: a foreign character, data after the padding, a lone last character, or no data at all.
int64_t DecodeBase64(std::u16string_view text, BYTE* out) {
    // quad gathers up to four sextets and filled counts them; padding counts the '=' seen so far.
    uint32_t quad = 0;
    int filled = 0;
    int padding = 0;
    int64_t written = 0;
    bool anyData = false;
    // Bytes are taken from the top of a 24-bit group, so a full quad of four sextets yields its
    // three bytes at bits 16, 8 and 0.
    auto emit = [&](uint32_t bits, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            if (out) out[written] = static_cast<BYTE>(bits >> (16 - 8 * i));
            ++written;
        }
    };
    for (char16_t c : text) {
        if (IsSkipped(c)) continue;
        if (c == u'=') {
            // Padding completes a group of two or three characters, and nothing but more
            // padding may follow it.
            if (filled + padding < 2 || filled + padding >= 4) return -1;
            ++padding;
            continue;
        }
        const int sextet = SextetOf(c);
        // A data character after any '=' makes the text invalid.
        if (sextet < 0 || padding > 0) return -1;
        anyData = true;
        quad = (quad << 6) | static_cast<uint32_t>(sextet);
        if (++filled == 4) {
            emit(quad, 3);
            quad = 0;
            filled = 0;
        }
    }
    // A trailing group of two sextets holds 12 bits, so one byte: "QQ" gives quad 0x410, shifted
    // to 0x410000, and emits 0x41. Three sextets shifted by 6 fill the top 16 bits and give two
    // bytes.
    if (!anyData || filled == 1) return -1;
    if (filled == 2) emit(quad << 12, 1);
    if (filled == 3) emit(quad << 6, 2);
    return written;
}

}  // namespace

// A cchString of 0 reads up to the terminator. The counting pass fails invalid text before
// pdwSkip, pdwFlags or the buffer are touched; a null pbBinary only reports the size, and a short
// buffer gets the size back with ERROR_MORE_DATA.
BOOL CryptStringToBinaryW(LPCWSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags) {
    if (!pszString || !pcbBinary) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != CRYPT_STRING_BASE64) return Fail(ERROR_NOT_SUPPORTED);
    const std::u16string_view text =
        cchString == 0 ? std::u16string_view(pszString) : std::u16string_view(pszString, cchString);
    const int64_t needed = DecodeBase64(text, nullptr);
    if (needed < 0) return Fail(ERROR_INVALID_DATA);
    if (pdwSkip) *pdwSkip = 0;
    if (pdwFlags) *pdwFlags = CRYPT_STRING_BASE64;
    if (pbBinary && *pcbBinary < needed) {
        *pcbBinary = static_cast<DWORD>(needed);
        return Fail(ERROR_MORE_DATA);
    }
    if (pbBinary) DecodeBase64(text, pbBinary);
    *pcbBinary = static_cast<DWORD>(needed);
    return TRUE;
}

BOOL CryptBinaryToStringW(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPWSTR pszString, DWORD* pcchString) {
    if (!pcchString || (!pbBinary && cbBinary > 0)) return Fail(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~(CRYPT_STRING_NOCRLF | CRYPT_STRING_NOCR)) != CRYPT_STRING_BASE64)
        return Fail(ERROR_NOT_SUPPORTED);
    const std::u16string_view lineEnd = (dwFlags & CRYPT_STRING_NOCRLF) ? u""
                                        : (dwFlags & CRYPT_STRING_NOCR)  ? u"\n"
                                                                         : u"\r\n";
    // For 100 bytes: 34 groups give 136 characters, 3 lines with CRLF add 6, so 142 plus the
    // terminator. Zero bytes give an empty string.
    const uint64_t characters = (uint64_t(cbBinary) + 2) / 3 * 4;
    const uint64_t lines = (characters + 63) / 64;
    const uint64_t length = characters + lines * lineEnd.size();
    // The count with its terminator has to fit in the DWORD it is reported in.
    if (length + 1 > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);
    if (!pszString) {
        *pcchString = static_cast<DWORD>(length + 1);
        return TRUE;
    }
    if (*pcchString < length + 1) {
        *pcchString = static_cast<DWORD>(length + 1);
        return Fail(ERROR_MORE_DATA);
    }
    WCHAR* out = pszString;
    uint64_t onLine = 0;
    // Appends a character and, each time 64 have gone on the line, the line end, then starts
    // counting again.
    auto put = [&](char c) {
        *out++ = static_cast<WCHAR>(c);
        if (++onLine == 64) {
            for (char16_t e : lineEnd) *out++ = e;
            onLine = 0;
        }
    };
    // Bytes past the end read as zero, and the characters that would carry only those zeros become
    // '='.
    for (DWORD i = 0; i < cbBinary; i += 3) {
        const DWORD left = cbBinary - i;
        const uint32_t bits = (uint32_t(pbBinary[i]) << 16) | (left > 1 ? uint32_t(pbBinary[i + 1]) << 8 : 0) |
                              (left > 2 ? uint32_t(pbBinary[i + 2]) : 0);
        put(kAlphabet[(bits >> 18) & 63]);
        put(kAlphabet[(bits >> 12) & 63]);
        put(left > 1 ? kAlphabet[(bits >> 6) & 63] : '=');
        put(left > 2 ? kAlphabet[bits & 63] : '=');
    }
    // A shorter last line still gets its line end. On success the reported count leaves out the
    // terminator, while the measuring call above counts it.
    if (onLine > 0)
        for (char16_t e : lineEnd) *out++ = e;
    *out = 0;
    *pcchString = static_cast<DWORD>(length);
    return TRUE;
}
