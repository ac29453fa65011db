/*
 * Works on the UTF-16 text itself: finds the first character XML 1.0 refuses, turns a unit index
 * into a 1-based line and column with the line's text, and maps a UTF-8 byte offset back to a unit
 * index so faults found in the UTF-8 form are placed in the original.
 */
#include "xml_source.h"

namespace hl::xml {

size_t FindInvalidCharacter(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r') return i;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one next; the pair is then skipped as one character.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return i;
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

SourcePosition PositionOfUnit(std::u16string_view text, size_t unit) {
    if (unit > text.size()) unit = text.size();
    SourcePosition at;
    size_t lineStart = 0;
    LONG line = 1;
    for (size_t i = 0; i < unit; ++i) {
        const char16_t c = text[i];
        // A carriage return ends a line only when no line feed follows, so CRLF counts once.
        if (c == u'\n' || (c == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    size_t lineEnd = lineStart;
    while (lineEnd < text.size() && text[lineEnd] != u'\r' && text[lineEnd] != u'\n') ++lineEnd;
    at.line = line;
    // Example: unit 15 on a line starting at unit 4 gives linepos 12, while filepos stays the
    // zero-based 15.
    at.linepos = static_cast<LONG>(unit - lineStart + 1);
    at.filepos = static_cast<LONG>(unit);
    at.srcText.assign(text.substr(lineStart, lineEnd - lineStart));
    return at;
}

size_t UnitOfUtf8Offset(std::string_view utf8, size_t offset) {
    if (offset > utf8.size()) offset = utf8.size();
    size_t units = 0;
    for (size_t i = 0; i < offset; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Continuation bytes add nothing; a lead byte of 0xF0 or more begins a four-byte
        // character, which takes a surrogate pair.
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace hl::xml
