// FormatMessageW over the layer's own message table. There are no message modules on Linux, so a
// module source never has a text and callers take their documented fallbacks.
#include <cstring>
#include <string>

#include "core/message_table.h"
#include "win32/core.h"
#include "win32/format.h"

namespace {

bool LanguageServed(DWORD language) {
    switch (language) {
        case 0:                                         // neutral: the caller's own fallback
        case MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT):  // user default
        case LOCALE_SYSTEM_DEFAULT:                     // system default
        case 0x0409:                                    // English (United States)
            return true;
        default:
            return false;
    }
}

// One insert "%N" or "%N!fmt!" of an argument array. The printf conversion decides how the
// DWORD_PTR is read: s/S as a string (h for narrow), everything else as a number.
bool AppendInsert(std::u16string& out, const std::u16string& conversion, DWORD_PTR value) {
    std::u16string fmt = u"%" + conversion;
    char16_t conv = conversion.empty() ? u's' : conversion.back();
    bool narrow = conversion.find(u'h') != std::u16string::npos || conv == u'S';
    hl::FormatArg arg{};
    if (conv == u's' || conv == u'S') {
        if (narrow) {
            arg.kind = hl::FormatArg::Kind::Narrow;
            arg.ns = reinterpret_cast<const char*>(value);
        } else {
            arg.kind = hl::FormatArg::Kind::Wide;
            arg.ws = reinterpret_cast<const char16_t*>(value);
        }
    } else {
        arg.kind = hl::FormatArg::Kind::Unsigned;
        arg.u = value;
        arg.bytes = sizeof(DWORD_PTR);
    }
    out += hl::VFormatW(fmt.c_str(), &arg, 1);
    return true;
}

// Expands a message text: inserts and escapes unless ignored, and the line-width rule.
// False (with the last error set) when an insert cannot be served.
bool Expand(const char16_t* text, DWORD flags, const DWORD_PTR* args, std::u16string& out) {
    bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    bool joinLines = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0;
    for (const char16_t* p = text; *p;) {
        if (joinLines && p[0] == u'\r' && p[1] == u'\n') {
            out.push_back(u' ');
            p += 2;
            continue;
        }
        if (*p != u'%' || ignoreInserts) {
            out.push_back(*p++);
            continue;
        }
        ++p;
        if (*p >= u'1' && *p <= u'9') {
            unsigned n = static_cast<unsigned>(*p++ - u'0');
            if (*p >= u'0' && *p <= u'9') n = n * 10 + static_cast<unsigned>(*p++ - u'0');
            std::u16string conversion = u"s";
            if (*p == u'!') {
                const char16_t* end = p + 1;
                while (*end && *end != u'!') ++end;
                if (!*end) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
                conversion.assign(p + 1, end);
                p = end + 1;
            }
            // Without an argument array there is nothing we may read: the va_list form of the
            // original cannot be taken from C++ callers of this layer.
            if (!args) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            AppendInsert(out, conversion, args[n - 1]);
            continue;
        }
        switch (*p) {
            case u'0': return true;  // ends the message without its line break
            case u'n':
                out += u"\r\n";
                ++p;
                break;
            case u'r':
                out.push_back(u'\r');
                ++p;
                break;
            case u't':
                out.push_back(u'\t');
                ++p;
                break;
            case 0: out.push_back(u'%'); break;
            default: out.push_back(*p++); break;  // "%%", "% ", "%.", "%!" and the like
        }
    }
    return true;
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments) {
    const DWORD sources = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
    if (!(dwFlags & sources) || ((dwFlags & FORMAT_MESSAGE_FROM_STRING) && (dwFlags & sources) != FORMAT_MESSAGE_FROM_STRING) ||
        !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    std::u16string message;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        text = static_cast<const char16_t*>(lpSource);
        if (!text) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else {
        // Module tables are searched first on the original; ours (a module's or the running image's)
        // have none, so only the system table can answer.
        const char16_t* found = (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ? hl::SystemMessageText(dwMessageId) : nullptr;
        if (!found) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        if (!LanguageServed(dwLanguageId)) {
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        message = found;
        message += u"\r\n";
        text = message.c_str();
    }

    const DWORD_PTR* args = (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? static_cast<const DWORD_PTR*>(Arguments)
                                                                      : nullptr;
    std::u16string result;
    if (!Expand(text, dwFlags, args, result)) return 0;

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t chars = result.size() + 1 > nSize ? result.size() + 1 : nSize;
        auto* mem = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(mem, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
        *reinterpret_cast<LPWSTR*>(lpBuffer) = mem;
        return static_cast<DWORD>(result.size());
    }
    if (result.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(result.size());
}
