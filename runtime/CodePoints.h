// UTF-16 text taken one code point at a time, for the runtime's conversions to multi-byte text.
#pragma once

namespace zvr_text {

constexpr bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point at `text`, which moves past the units it took. A surrogate pair becomes one code
// point; an unpaired surrogate is passed on alone, for the conversion to refuse.
inline char32_t TakeCodePoint(const char16_t*& text) {
    char32_t unit = *text++;
    if (IsHighSurrogate(unit) && IsLowSurrogate(*text)) unit = 0x10000 + ((unit - 0xD800) << 10) + (*text++ - 0xDC00);
    return unit;
}

}  // namespace zvr_text
