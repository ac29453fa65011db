#include "qamutility/errortext.h"

#include "win32/core.h"
#include "win32/format.h"

namespace {

constexpr LANGID kNeutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// The system table's text in `language`, empty when it has none.
std::u16string SystemMessage(DWORD code, LANGID language) {
    LPWSTR buffer = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (length != 0 && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    return text;
}

}  // namespace

// This platform has no agent extension message module and no WMI or internet message modules, so
// the system table is the only source and the extension's wrapping texts never apply.
std::u16string GetErrorText(DWORD code, DWORD flags, LANGID language) {
    try {
        std::u16string text = SystemMessage(code, language);
        if (text.empty() && language != kNeutralLanguage) text = SystemMessage(code, kNeutralLanguage);
        if (text.empty()) {
            if (flags & ERROR_TEXT_EMPTY_IF_UNKNOWN) return {};
            if (flags & (ERROR_TEXT_FLAG_1 | ERROR_TEXT_FLAG_2 | ERROR_TEXT_WITH_CODE))
                return hl::FormatW(u"No error description available (0x%08X)", code);
            return u"No error description available";
        }
        while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
        return text;
    } catch (...) {
        // Out of memory: an empty text is all that can be given, and this library never throws.
        return {};
    }
}
