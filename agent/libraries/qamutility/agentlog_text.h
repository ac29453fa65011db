// The text of a log record as the logging operations compose it: the caller's format applied to
// its arguments, then the operation's suffix, all within 4096 characters.
#pragma once

#include <string>
#include <string_view>

#include "win32/format.h"

namespace qam {

constexpr size_t kMaxLogTextChars = 4096;  // NUL included

// The format applied to the arguments, cut to kMaxLogTextChars - 1; empty for a null format.
std::u16string FormatLogText(LPCWSTR format, const hl::FormatArg* args, size_t nargs);

// Appends the suffix to a non-empty text, keeping the whole within the same limit.
void AppendLogSuffix(std::u16string& text, std::u16string_view suffix);

// "base64(567)" for ".../base64.cpp" and 567: the file name without folder and extension.
std::u16string SourceLineName(LPCSTR sourceFile, int line);

}  // namespace qam
