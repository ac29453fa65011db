// Helpers for tests of code that throws CZvrException pointers.
#pragma once

#include <memory>
#include <string>

#include "ZvrException.h"
#include "hl/strings.h"

struct ZvrExceptionDeleter {
    void operator()(CZvrException* exception) const { exception->Delete(); }
};
using ZvrExceptionPtr = std::unique_ptr<CZvrException, ZvrExceptionDeleter>;

// Runs `body` and returns the family member it throws (null when it throws none); the pointer
// deletes the exception as the final catcher would.
template <typename Body>
ZvrExceptionPtr CatchZvr(Body&& body) {
    try {
        body();
    } catch (CZvrException* exception) {
        return ZvrExceptionPtr(exception);
    }
    return nullptr;
}

// Wide text as UTF-8, so failed comparisons print readably.
inline std::string U8(const char16_t* text) {
    return hl::Utf16ToUtf8(text);
}
inline std::string U8(const std::u16string& text) {
    return hl::Utf16ToUtf8(text);
}
