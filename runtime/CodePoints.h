// Text taken one code point at a time, for the runtime's conversions between UTF-16 and the
// locale's multi-byte text.
#pragma once

#include <cstddef>
#include <cwchar>

namespace zvr_text {

// The longest byte sequence any locale the agent runs in uses for one character.
constexpr int kMaxSequence = 8;
constexpr size_t kInvalid = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

// One character from the front of `bytes`: the bytes it took (a NUL takes its one byte), or
// kInvalid for a run that is no character, kIncomplete for one that more bytes may complete.
// Each call starts from a fresh state: what mbtowc does after a reset, without the hidden state that
// several threads decoding at once would share.
inline size_t Decode(const unsigned char* bytes, size_t size, char32_t* character) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, reinterpret_cast<const char*>(bytes), size, &state);
    if (used == kInvalid || used == kIncomplete) return used;
    *character = static_cast<char32_t>(wide);
    return used == 0 ? 1 : used;
}

constexpr bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The UTF-16 code units of a character: one (the second is 0), or a surrogate pair beyond U+FFFF.
inline int ToUnits(char32_t character, char16_t units[2]) {
    if (character <= 0xFFFF) {
        units[0] = static_cast<char16_t>(character);
        units[1] = 0;
        return 1;
    }
    character -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (character >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (character & 0x3FF));
    return 2;
}

// The code point at `text`, which moves past the units it took. A surrogate pair becomes one code
// point; an unpaired surrogate is passed on alone, for the conversion to refuse.
inline char32_t TakeCodePoint(const char16_t*& text) {
    char32_t unit = *text++;
    if (IsHighSurrogate(unit) && IsLowSurrogate(*text)) unit = 0x10000 + ((unit - 0xD800) << 10) + (*text++ - 0xDC00);
    return unit;
}

}  // namespace zvr_text
