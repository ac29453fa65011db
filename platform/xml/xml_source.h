// The task text as the parser sees it: characters XML allows, and positions reported the way
// MSXML reports them (1-based line and column in UTF-16 units, the line's own text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace hl::xml {

// Index (in UTF-16 units) of the first character that XML 1.0 does not allow: controls other than
// tab, line feed and carriage return, U+FFFE, U+FFFF and unpaired surrogates. npos when none.
size_t FindInvalidCharacter(std::u16string_view text);

struct SourcePosition {
    LONG line = 0;
    LONG linepos = 0;
    LONG filepos = 0;
    std::u16string srcText;
};

// The position of UTF-16 unit `unit` of `text`.
SourcePosition PositionOfUnit(std::u16string_view text, size_t unit);

// The UTF-16 unit at which byte `offset` of `utf8` (the UTF-8 form of the text) begins.
size_t UnitOfUtf8Offset(std::string_view utf8, size_t offset);

}  // namespace hl::xml
