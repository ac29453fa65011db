// Paths as text: "." and ".." resolved without asking the file system.
#pragma once

#include <string>
#include <string_view>

namespace hl {

struct PathTextRules {
    bool backslashSeparates;  // shlwapi's helpers take "\" too; native paths only "/"
    bool collapseSeparators;  // "a//b" as "a/b"
};

// Drops "." segments, lets ".." remove the segment before it, never climbs above a leading
// separator, keeps a trailing separator the path ends with, and keeps ".." that a relative path
// cannot resolve. A path that resolves to nothing relative is ".".
std::u16string CanonicalPathText(std::u16string_view path, PathTextRules rules);
inline bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace hl
