#include "MBString.h"

#include <cstdlib>
#include <string>

#include "CodePoints.h"
#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CMBString";

// wcstombs reads wchar_t, which holds whole code points here, so surrogate pairs are joined first.
// An unpaired surrogate is kept as it is and refused by the conversion.
std::wstring ToCodePoints(LPCWSTR text) {
    std::wstring wide;
    while (*text) wide += static_cast<wchar_t>(zvr_text::TakeCodePoint(text));
    return wide;
}

[[noreturn]] void ThrowConversionFailed(int line) {
    DWORD error = GetLastError();
    throw new CZvrException(u"Unable to convert Unocode string to multi-byte", line,
                            error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}
}  // namespace

CMBString::CMBString(LPCWSTR text) {
    ZvrBoundary(kClassName, u"CMBString", this, [&] {
        Empty();
        if (!text) return;
        std::wstring wide = ToCodePoints(text);
        SetLastError(ERROR_SUCCESS);
        size_t length = std::wcstombs(nullptr, wide.c_str(), 0);
        if (length == static_cast<size_t>(-1) || length >= static_cast<size_t>(INT32_MAX))
            ThrowConversionFailed(__LINE__);
        char* block = static_cast<char*>(m_buffer.Alloc(static_cast<int>(length) + 1, true));
        if (std::wcstombs(block, wide.c_str(), length) != length) ThrowConversionFailed(__LINE__);
    });
}

void CMBString::Empty() {
    ZvrBoundary(kClassName, u"Empty", this, [&] { m_buffer.Free(); });
}
