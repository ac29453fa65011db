// Windows' convention for calls that fill a caller's character buffer.
#pragma once

#include <algorithm>
#include <string_view>

#include "win32/types.h"

namespace hl {

// The length without the NUL when the text fits; otherwise the size needed with the NUL, and the
// buffer is left alone.
inline DWORD CopyToCallerBuffer(std::u16string_view text, LPWSTR buffer, DWORD size) {
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace hl
