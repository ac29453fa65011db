// The text of an operating-system error code, looked up in the system's message table and the
// agent's fallbacks. Never throws.
#pragma once

#include <string>

#include "win32/types.h"

// Flags: 1, 2, 4 ask for the "(0x%08X)" forms and the extension wrapping; 8 leaves an unknown code's
// text empty; 16 prefers the WMI texts for WMI codes.
#define ERROR_TEXT_FLAG_1 0x1
#define ERROR_TEXT_FLAG_2 0x2
#define ERROR_TEXT_WITH_CODE 0x4
#define ERROR_TEXT_EMPTY_IF_UNKNOWN 0x8
#define ERROR_TEXT_PREFER_WMI 0x10

std::u16string GetErrorText(DWORD code, DWORD flags, LANGID language);
