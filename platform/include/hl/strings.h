// UTF-8 <-> UTF-16 conversions used inside the layer and by tests. Code above the layer converts
// with MultiByteToWideChar / WideCharToMultiByte as it would on Windows.
#pragma once

#include <string>
#include <string_view>

namespace hl {

// Invalid sequences become U+FFFD; characters beyond U+FFFF become surrogate pairs. *invalid (when
// given) tells whether anything was replaced.
std::u16string Utf8ToUtf16(std::string_view s);
std::u16string Utf8ToUtf16(std::string_view s, bool* invalid);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::string Utf16ToUtf8(std::u16string_view s, bool* invalid);
inline std::string Utf16ToUtf8(const char16_t* s) { return s ? Utf16ToUtf8(std::u16string_view(s)) : std::string(); }
// Appends the UTF-8 form to *out. With kMaxUtf8PerUtf16 bytes per unit reserved beforehand nothing
// is reallocated, so a secret leaves no copy behind in a freed buffer.
void AppendUtf16AsUtf8(std::u16string_view s, std::string* out, bool* invalid = nullptr);
constexpr size_t kMaxUtf8PerUtf16 = 3;

}  // namespace hl
