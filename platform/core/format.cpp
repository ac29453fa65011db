// The one formatter of the layer: the wide printf of the original platform over typed arguments.
// Arguments carry their kind, so a string conversion renders whatever string it was given (the
// h/l/S qualifiers only steer characters and integers), and nothing is ever read that the caller
// did not pass.
#include "win32/format.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "hl/strings.h"

namespace hl {
namespace {

// Widths and precisions beyond this are taken as this: a hostile format must not exhaust memory.
constexpr int kMaxField = 1 << 20;

// Sink collects formatter output in one of two ways. A growing string never truncates. A fixed
// buffer of cap_ units drops anything past cap_ and sets cut_. Length reports the units actually
// stored.
template <typename Ch>
class Sink {
public:
    explicit Sink(std::basic_string<Ch>* str) : str_(str) {}
    // The capacity excludes the terminator: Bounded passes cch - 1, so one slot always remains for
    // the trailing zero.
    Sink(Ch* buf, size_t cap) : buf_(buf), cap_(cap) {}

    void Put(Ch c) {
        if (str_) {
            str_->push_back(c);
        } else if (len_ < cap_) {
            buf_[len_++] = c;
        } else {
            cut_ = true;
        }
    }
    void Repeat(Ch c, size_t n) {
        if (str_) {
            str_->append(n, c);
            return;
        }
        // Only the remaining room is written. For example, with cap 10, len 8 and n 5, two units
        // are stored and the output is marked cut.
        size_t room = cap_ - len_;
        if (n > room) {
            cut_ = true;
            n = room;
        }
        for (size_t i = 0; i < n; ++i) buf_[len_++] = c;
    }
    void Append(const Ch* p, size_t n) {
        if (str_) {
            str_->append(p, n);
            return;
        }
        size_t room = cap_ - len_;
        if (n > room) {
            cut_ = true;
            n = room;
        }
        std::memcpy(buf_ + len_, p, n * sizeof(Ch));
        len_ += n;
    }
    void Append(const std::basic_string<Ch>& s) { Append(s.data(), s.size()); }
    size_t Length() const { return str_ ? str_->size() : len_; }
    bool Cut() const { return cut_; }

private:
    std::basic_string<Ch>* str_ = nullptr;
    Ch* buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
    // Once set, cut_ is never cleared. After any cut the buffer is full, so every later write is
    // dropped as well.
    bool cut_ = false;
};

// Length of the text that ends at a character boundary within the first n units.
size_t WholeCharacters(const char16_t* s, size_t n) {
    // A trailing high surrogate is dropped so a pair is never split; for example, three units
    // ending in 0xD83D keep two. A lone low surrogate at the end is kept.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return n;
}
size_t WholeCharacters(const char* s, size_t n) {
    // Walks back over at most four trailing continuation bytes (bit pattern 10xxxxxx) to find the
    // lead byte of the last sequence.
    size_t back = 0;
    while (back < n && back < 4 && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == n) return n;  // nothing but continuation bytes: not UTF-8 we could repair
    unsigned char lead = static_cast<unsigned char>(s[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence shorter than its lead byte demands is removed whole. For "a\xE2\x82": back is 1,
    // the lead 0xE2 needs 3, and 2 < 3, so the result is 1.
    return back + 1 < need ? n - 1 - back : n;
}

// Stops at the terminator or after max units, so a precision-limited argument need not be
// terminated at all.
size_t BoundedLength(const char16_t* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}
size_t BoundedLength(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

template <typename Ch>
std::basic_string<Ch> Ascii(const char* s) {
    // Widens an ASCII literal unit by unit into either width; it serves the "(null)" and
    // "(invalid)" placeholders.
    return std::basic_string<Ch>(s, s + std::strlen(s));
}

// Converts a string argument of either width into the output width, reading at most `max` source
// units and never ending inside a character.
std::u16string ToOutput(const char16_t* s, size_t max, char16_t*) {
    // Only a scan that stopped at max, not at a terminator, can end inside a character, so only
    // then is the end trimmed. The precision counts source units, so a narrow source limits bytes
    // read, not output length.
    size_t n = BoundedLength(s, max);
    if (n == max) n = WholeCharacters(s, n);
    return std::u16string(s, n);
}
std::u16string ToOutput(const char* s, size_t max, char16_t*) {
    size_t n = BoundedLength(s, max);
    if (n == max) n = WholeCharacters(s, n);
    return Utf8ToUtf16(std::string_view(s, n));
}
std::string ToOutput(const char* s, size_t max, char*) {
    size_t n = BoundedLength(s, max);
    if (n == max) n = WholeCharacters(s, n);
    return std::string(s, n);
}
std::string ToOutput(const char16_t* s, size_t max, char*) {
    size_t n = BoundedLength(s, max);
    if (n == max) n = WholeCharacters(s, n);
    return Utf16ToUtf8(std::u16string_view(s, n));
}

// The length qualifier of a conversion; ConversionBytes turns it into the integer width the
// conversion reads.
enum class Size { None, H, HH, L, LL, Ptr, I32 };

// One parsed % specification; a width or precision of -1 means it was not given.
struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int prec = -1;
    Size size = Size::None;
    bool upperQualifier = false;  // %S / %C: the width opposite to the format's
    char conv = 0;
};

// hh reads 1 byte and h reads 2. ll, L, j, q and I64 read 8, as do z, t and a bare I, whatever the
// pointer size. Everything else reads 4.
unsigned ConversionBytes(Size s) {
    switch (s) {
        case Size::H: return 2;
        case Size::HH: return 1;
        case Size::LL:
        case Size::Ptr: return 8;
        default: return 4;  // none, l (long is 32 bits on Windows), I32
    }
}

unsigned long long Truncate(unsigned long long v, unsigned bytes) {
    // Keeps the low bytes; for example, 0x1234 kept to 1 byte is 0x34. Eight bytes are returned
    // unchanged because a 64-bit shift would be undefined.
    return bytes >= 8 ? v : v & ((1ull << (bytes * 8)) - 1);
}
long long SignExtend(unsigned long long v, unsigned bytes) {
    if (bytes >= 8) return static_cast<long long>(v);
    unsigned shift = 64 - bytes * 8;
    // Moves the top kept bit into bit 63, then shifts it back arithmetically. For example, 0xFF at
    // 1 byte shifts by 56 and yields -1.
    return static_cast<long long>(v << shift) >> shift;
}

// The integer view of an argument: its bits, its own width and signedness. False for strings.
bool IntegerOf(const FormatArg& a, unsigned long long* bits, unsigned* bytes, bool* isSigned) {
    // A bytes field of zero in an integer argument means the full 64 bits.
    switch (a.kind) {
        case FormatArg::Kind::Signed:
            *bits = static_cast<unsigned long long>(a.i);
            *bytes = a.bytes ? a.bytes : 8;
            *isSigned = true;
            return true;
        case FormatArg::Kind::Unsigned:
            *bits = a.u;
            *bytes = a.bytes ? a.bytes : 8;
            *isSigned = false;
            return true;
        case FormatArg::Kind::Pointer:
            *bits = reinterpret_cast<uintptr_t>(a.p);
            *bytes = sizeof(void*);
            *isSigned = false;
            return true;
        case FormatArg::Kind::Double: {
            double d = a.d;
            // A double read as an integer is clamped: NaN becomes 0, values beyond about ±9.2e18
            // become the int64 limits, and anything else is truncated toward zero.
            long long v = std::isnan(d) ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<long long>(d);
            *bits = static_cast<unsigned long long>(v);
            *bytes = 8;
            *isSigned = true;
            return true;
        }
        default: return false;
    }
}

// Formatter walks the format once and copies literal runs straight to the sink. For each %
// specification it parses flags, width, precision and size, then dispatches by conversion letter.
// Arguments are consumed strictly in order through Next, including those for '*' fields and %n.
template <typename Ch>
class Formatter {
public:
    Formatter(Sink<Ch>& out, const FormatArg* args, size_t nargs) : out_(out), args_(args), nargs_(nargs) {}

    void Run(const Ch* fmt) {
        if (!fmt) return;
        const Ch* p = fmt;
        while (*p) {
            if (*p != '%') {
                const Ch* start = p;
                while (*p && *p != '%') ++p;
                out_.Append(start, static_cast<size_t>(p - start));
                continue;
            }
            const Ch* specStart = p++;
            // "%%" emits one percent sign and consumes no argument.
            if (*p == '%') {
                out_.Put('%');
                ++p;
                continue;
            }
            Conversion conv;
            bool ok = Parse(p, conv);
            // Arguments already taken by '*' fields of the rejected specification stay consumed,
            // so later conversions read the arguments after them.
            if (!ok) {
                // Not a conversion we know: shown as written, as glibc does, rather than guessed at.
                out_.Append(specStart, static_cast<size_t>(p - specStart));
                continue;
            }
            Convert(conv);
        }
    }

private:
    // Each call advances by one; past nargs it returns null instead of reading beyond the array.
    const FormatArg* Next() { return next_ < nargs_ ? &args_[next_++] : nullptr; }

    int ParseNumber(const Ch*& p) {
        int v = 0;
        while (*p >= '0' && *p <= '9') {
            // Accumulation stops once the cap is reached, but the digits are still consumed. The
            // value can never exceed about ten times kMaxField, so it cannot overflow an int
            // before the clamp below.
            if (v < kMaxField) v = v * 10 + (*p - '0');
            ++p;
        }
        return v > kMaxField ? kMaxField : v;
    }

    // A '*' field: the next argument if it is an integer; a missing or non-integer one leaves the
    // field unset.
    bool StarField(int* value) {
        const FormatArg* a = Next();
        unsigned long long bits;
        unsigned bytes;
        bool isSigned;
        if (!a || !IntegerOf(*a, &bits, &bytes, &isSigned)) return false;
        // The star value is read at the argument's own width and signedness, then clamped to
        // ±kMaxField.
        long long v = isSigned ? SignExtend(Truncate(bits, bytes), bytes) : static_cast<long long>(Truncate(bits, bytes));
        if (v > kMaxField) v = kMaxField;
        if (v < -kMaxField) v = -kMaxField;
        *value = static_cast<int>(v);
        return true;
    }

    bool Parse(const Ch*& p, Conversion& s) {
        for (;; ++p) {
            if (*p == '-') s.left = true;
            else if (*p == '+') s.plus = true;
            else if (*p == ' ') s.space = true;
            else if (*p == '#') s.alt = true;
            else if (*p == '0') s.zero = true;
            else break;
        }
        if (*p == '*') {
            ++p;
            int w;
            if (StarField(&w)) {
                // As in C printf, a negative star width left-justifies with its magnitude.
                if (w < 0) {
                    s.left = true;
                    w = -w;
                }
                s.width = w;
            }
        } else if (*p >= '1' && *p <= '9') {
            s.width = ParseNumber(p);
        }
        if (*p == '.') {
            ++p;
            // A '.' with no digits means precision 0. A missing or negative star precision falls
            // back to unset.
            s.prec = 0;
            if (*p == '*') {
                ++p;
                int v;
                s.prec = StarField(&v) && v >= 0 ? v : -1;
            } else {
                s.prec = ParseNumber(p);
            }
        }
        if (*p == 'h') {
            ++p;
            s.size = Size::H;
            if (*p == 'h') {
                ++p;
                s.size = Size::HH;
            }
        } else if (*p == 'l') {
            ++p;
            s.size = Size::L;
            if (*p == 'l') {
                ++p;
                s.size = Size::LL;
            }
        } else if (*p == 'w') {
            ++p;
            s.size = Size::L;
        } else if (*p == 'L' || *p == 'j' || *p == 'q') {
            ++p;
            s.size = Size::LL;
        } else if (*p == 'z' || *p == 't') {
            ++p;
            s.size = Size::Ptr;
        } else if (*p == 'I') {
            ++p;
            if (p[0] == '6' && p[1] == '4') {
                p += 2;
                s.size = Size::LL;
            } else if (p[0] == '3' && p[1] == '2') {
                p += 2;
                s.size = Size::I32;
            } else {
                s.size = Size::Ptr;
            }
        }
        Ch c = *p;
        // A format ending inside a specification fails to parse. p stays on the terminator, so Run
        // echoes the partial specification and its loop then ends.
        if (!c) return false;
        ++p;
        switch (c) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 's': case 'p':
            case 'n': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                s.conv = static_cast<char>(c);
                return true;
            // S and C become s and c with upperQualifier set. Only Character uses that flag;
            // String follows the argument's own kind.
            case 'S':
                s.conv = 's';
                s.upperQualifier = true;
                return true;
            case 'C':
                s.conv = 'c';
                s.upperQualifier = true;
                return true;
            default: return false;
        }
    }

    // Pads with spaces only; Integer inserts any zero fill before calling this.
    void Pad(const Conversion& s, size_t len, const std::basic_string<Ch>& body) {
        size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
        size_t fill = width > len ? width - len : 0;
        if (!s.left) out_.Repeat(' ', fill);
        out_.Append(body);
        if (s.left) out_.Repeat(' ', fill);
    }

    void Text(const Conversion& s, std::basic_string<Ch> body) {
        // Precision cuts the rendered text at a character boundary, so a precision of 2 over a
        // surrogate pair at positions 1 and 2 keeps a single unit.
        if (s.prec >= 0 && body.size() > static_cast<size_t>(s.prec))
            body.resize(WholeCharacters(body.data(), static_cast<size_t>(s.prec)));
        Pad(s, body.size(), body);
    }

    void Convert(const Conversion& s) {
        // %n still consumes its argument, so the conversions after it stay aligned with their
        // arguments.
        if (s.conv == 'n') {
            Next();  // never written through: the count is of no use and a classic attack vector
            return;
        }
        const FormatArg* a = Next();
        // Once the arguments run out, a conversion produces no output at all.
        if (!a) return;
        switch (s.conv) {
            case 's': return String(s, *a);
            case 'c': return Character(s, *a);
            case 'p': return Pointer(s, *a);
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                return Floating(s, *a);
            default: return Integer(s, *a);
        }
    }

    void String(const Conversion& s, const FormatArg& a) {
        // The precision bounds how many source units are read, so an unterminated string is safe
        // when its precision fits the buffer.
        size_t max = s.prec >= 0 ? static_cast<size_t>(s.prec) : SIZE_MAX;
        Ch* tag = nullptr;
        if (a.kind == FormatArg::Kind::Wide && a.ws) return Text(s, ToOutput(a.ws, max, tag));
        if (a.kind == FormatArg::Kind::Narrow && a.ns) return Text(s, ToOutput(a.ns, max, tag));
        // A null pointer of string or pointer kind prints "(null)". Any other kind, such as an
        // integer, prints "(invalid)".
        bool null = (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow ||
                     a.kind == FormatArg::Kind::Pointer) && !a.p;
        Text(s, Ascii<Ch>(null ? "(null)" : "(invalid)"));
    }

    void Character(const Conversion& s, const FormatArg& a) {
        unsigned long long bits;
        unsigned bytes;
        bool isSigned;
        // Pointers and non-integer kinds print "(invalid)"; precision is dropped because it has no
        // meaning for %c.
        if (!IntegerOf(a, &bits, &bytes, &isSigned) || a.kind == FormatArg::Kind::Pointer) {
            Conversion t = s;
            t.prec = -1;
            return Text(t, Ascii<Ch>("(invalid)"));
        }
        bool formatIsWide = sizeof(Ch) == 2;
        // The character is narrow for h or hh, for a one-byte argument, or with no size when the
        // format is narrow. %C flips that last rule, so %C in a wide format is narrow.
        bool narrow = s.size == Size::H || s.size == Size::HH ||
                      (s.size == Size::None && (s.upperQualifier ? formatIsWide : !formatIsWide)) || bytes == 1;
        std::basic_string<Ch> body;
        if (narrow) {
            unsigned char byte = static_cast<unsigned char>(bits & 0xFF);
            // A lone byte above 0x7F is no character in the UTF-8 code page: wide output shows U+FFFD.
            Ch c = byte < 0x80 || sizeof(Ch) == 1 ? static_cast<Ch>(byte) : static_cast<Ch>(0xFFFD);
            body.assign(1, c);
        } else {
            // At most 4 bytes of the argument are read, and code points beyond U+10FFFF become
            // U+FFFD.
            char32_t cp = static_cast<char32_t>(Truncate(bits, bytes > 4 ? 4 : bytes));
            if (cp > 0x10FFFF) cp = 0xFFFD;
            if constexpr (sizeof(Ch) == 2) {
                if (cp >= 0x10000) {
                    // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and
                    // 0xDE00.
                    body.push_back(static_cast<Ch>(0xD800 + ((cp - 0x10000) >> 10)));
                    body.push_back(static_cast<Ch>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                } else {
                    body.push_back(static_cast<Ch>(cp));
                }
            } else {
                // A zero code point yields one NUL unit directly, without going through the UTF-16
                // to UTF-8 conversion.
                if (cp == 0) {
                    body.assign(1, '\0');
                } else {
                    char16_t units[2];
                    size_t n = 0;
                    if (cp >= 0x10000) {
                        units[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                        units[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                        units[n++] = static_cast<char16_t>(cp);
                    }
                    body = Utf16ToUtf8(std::u16string_view(units, n));
                }
            }
        }
        Pad(s, body.size(), body);
    }

    static std::basic_string<Ch> Digits(unsigned long long v, unsigned base, bool upper) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // The smallest base used is 8, and 64 bits need at most 22 octal digits, so 64 units
        // suffice. Digits are produced least significant first and reversed below. The do-while
        // yields "0" for zero.
        Ch buf[64];
        size_t n = 0;
        do {
            buf[n++] = static_cast<Ch>(digits[v % base]);
            v /= base;
        } while (v);
        std::basic_string<Ch> out;
        out.reserve(n);
        while (n) out.push_back(buf[--n]);
        return out;
    }

    void Pointer(const Conversion& s, const FormatArg& a) {
        unsigned long long v;
        // A string-kind argument prints its address.
        if (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow) {
            v = reinterpret_cast<uintptr_t>(a.p);
        } else {
            unsigned bytes;
            bool isSigned;
            // A kind with no integer view prints nothing for %p.
            if (!IntegerOf(a, &v, &bytes, &isSigned)) return;
            v = Truncate(v, bytes);
        }
        std::basic_string<Ch> digits = Digits(v, 16, true);
        // Zero-fills to twice the pointer size in uppercase hex; for example, 0x1F0 with 8-byte
        // pointers prints "00000000000001F0".
        std::basic_string<Ch> body(sizeof(void*) * 2 > digits.size() ? sizeof(void*) * 2 - digits.size() : 0, '0');
        body += digits;
        Pad(s, body.size(), body);
    }

    void Integer(const Conversion& s, const FormatArg& a) {
        unsigned long long bits;
        unsigned argBytes;
        bool argSigned;
        if (!IntegerOf(a, &bits, &argBytes, &argSigned)) {
            Conversion t = s;
            t.prec = -1;
            return Text(t, Ascii<Ch>("(invalid)"));
        }
        unsigned convBytes = ConversionBytes(s.size);
        // The narrower of the argument and the conversion is read. For example, %hd on a 4-byte
        // 70000 (0x11170) keeps 0x1170, which is 4464.
        unsigned n = argBytes < convBytes ? argBytes : convBytes;
        bits = Truncate(bits, n);
        bool signedConv = s.conv == 'd' || s.conv == 'i';
        bool negative = false;
        unsigned long long magnitude = bits;
        // The value is sign-extended only when the full conversion width is read or the argument
        // is signed. A 1-byte unsigned 0xFF under %d prints 255; a 1-byte signed 0xFF prints -1.
        if (signedConv && (n == convBytes || argSigned)) {
            long long v = SignExtend(bits, n);
            if (v < 0) {
                negative = true;
                // The negation is done in unsigned arithmetic, so INT64_MIN yields its magnitude
                // without overflow.
                magnitude = 0ull - static_cast<unsigned long long>(v);
            }
        }
        unsigned base = s.conv == 'x' || s.conv == 'X' ? 16 : s.conv == 'o' ? 8 : 10;
        std::basic_string<Ch> digits;
        // As in C, a precision of 0 with a zero value prints no digits.
        if (!(s.prec == 0 && magnitude == 0)) digits = Digits(magnitude, base, s.conv == 'X');
        if (s.prec > 0 && digits.size() < static_cast<size_t>(s.prec))
            digits.insert(0, static_cast<size_t>(s.prec) - digits.size(), '0');
        // With #, octal output gets a leading 0 unless the digits already start with one.
        if (s.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(digits.begin(), '0');

        std::basic_string<Ch> prefix;
        if (signedConv) {
            if (negative) prefix.push_back('-');
            else if (s.plus) prefix.push_back('+');
            else if (s.space) prefix.push_back(' ');
        }
        // The 0x prefix is added only for nonzero values, so %#x of 0 prints "0".
        if (s.alt && base == 16 && magnitude != 0) {
            prefix.push_back('0');
            prefix.push_back(s.conv == 'X' ? 'X' : 'x');
        }
        size_t len = prefix.size() + digits.size();
        size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
        // Zero fill goes between the prefix and the digits, and only without '-' or a precision.
        // For example, %06d of -42 gives "-00042".
        if (s.zero && !s.left && s.prec < 0 && width > len) {
            digits.insert(0, width - len, '0');
            len = width;
        }
        Pad(s, len, prefix + digits);
    }

    // Integer arguments are converted to double; strings and pointers print "(invalid)".
    void Floating(const Conversion& s, const FormatArg& a) {
        double d;
        switch (a.kind) {
            case FormatArg::Kind::Double: d = a.d; break;
            case FormatArg::Kind::Signed: d = static_cast<double>(a.i); break;
            case FormatArg::Kind::Unsigned: d = static_cast<double>(a.u); break;
            default: {
                Conversion t = s;
                t.prec = -1;
                return Text(t, Ascii<Ch>("(invalid)"));
            }
        }
        // Rebuilds a narrow C printf specification that takes width and precision as '*'
        // arguments; %-8.3f becomes "%-*.*f". Size qualifiers are not carried over.
        char conv[32];
        size_t k = 0;
        conv[k++] = '%';
        if (s.left) conv[k++] = '-';
        if (s.plus) conv[k++] = '+';
        if (s.space) conv[k++] = ' ';
        if (s.alt) conv[k++] = '#';
        if (s.zero) conv[k++] = '0';
        conv[k++] = '*';
        conv[k++] = '.';
        conv[k++] = '*';
        conv[k++] = s.conv;
        if (s.prec < 0 && (s.conv == 'a' || s.conv == 'A')) {  // %a without precision is exact
            // Backing up three positions overwrites the '.', so "%*.*a" becomes "%*a" and snprintf
            // chooses the exact precision.
            k -= 3;
            conv[k++] = s.conv;
        }
        conv[k] = 0;
        int width = s.width > 0 ? s.width : 0;
        // As in C, the precision defaults to 6 when none was given.
        int prec = s.prec >= 0 ? s.prec : 6;
        bool exact = s.prec < 0 && (s.conv == 'a' || s.conv == 'A');
        auto print = [&](char* buf, size_t n) {
            return exact ? std::snprintf(buf, n, conv, width, d) : std::snprintf(buf, n, conv, width, prec, d);
        };
        // The decimal point is '.', whatever LC_NUMERIC the process runs with, as on the original.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // The C locale is created once and reused. uselocale switches only this thread, and saved
        // restores its previous locale. If newlocale failed, the current locale applies.
        locale_t saved = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
        char small[128];
        // A 128-byte stack buffer is tried first. When snprintf reports a longer result, the text
        // is rendered again into a string of that size plus a terminator. A negative result leaves
        // the text empty.
        int need = print(small, sizeof small);
        std::string text;
        if (need >= 0 && static_cast<size_t>(need) < sizeof small) {
            text.assign(small, static_cast<size_t>(need));
        } else if (need > 0) {
            text.resize(static_cast<size_t>(need) + 1);
            print(text.data(), text.size());
            text.resize(static_cast<size_t>(need));
        }
        if (saved) uselocale(saved);
        // The text is ASCII, so each byte widens directly. No Pad call is needed because snprintf
        // already applied the width and flags.
        out_.Append(std::basic_string<Ch>(text.begin(), text.end()));
    }

    Sink<Ch>& out_;
    const FormatArg* args_;
    size_t nargs_;
    size_t next_ = 0;
};

template <typename Ch>
int Bounded(Ch* out, size_t cch, const Ch* fmt, const FormatArg* args, size_t nargs) {
    // Without a buffer or with zero capacity, nothing is written and the result is -1.
    if (!out || cch == 0) return -1;
    Sink<Ch> sink(out, cch - 1);
    Formatter<Ch>(sink, args, nargs).Run(fmt);
    size_t len = sink.Length();
    // After a cut, the stored text is trimmed to a character boundary and then terminated. For
    // example, cch 4 and "hello" store "hel" and return -1.
    if (sink.Cut()) len = WholeCharacters(out, len);
    out[len] = 0;
    return sink.Cut() ? -1 : static_cast<int>(len);
}

}  // namespace

int VFormatW(char16_t* out, size_t cch, const char16_t* fmt, const FormatArg* args, size_t nargs) {
    return Bounded(out, cch, fmt, args, nargs);
}

int VFormatA(char* out, size_t cch, const char* fmt, const FormatArg* args, size_t nargs) {
    return Bounded(out, cch, fmt, args, nargs);
}

// The string forms never truncate; a null format yields an empty result.
std::u16string VFormatW(const char16_t* fmt, const FormatArg* args, size_t nargs) {
    std::u16string result;
    Sink<char16_t> sink(&result);
    Formatter<char16_t>(sink, args, nargs).Run(fmt);
    return result;
}

std::string VFormatA(const char* fmt, const FormatArg* args, size_t nargs) {
    std::string result;
    Sink<char> sink(&result);
    Formatter<char>(sink, args, nargs).Run(fmt);
    return result;
}

}  // namespace hl
