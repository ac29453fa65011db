/*
 * Converts wide Win32 paths to UTF-8 after rejecting null, empty and unpaired-surrogate input, and
 * splits native paths as plain text into parent and last component without touching the file
 * system.
 */
#include "files/native_path.h"

#include "hl/strings.h"
#include "win32/errors.h"

namespace hl {

namespace {

// A high surrogate must be followed directly by a low one, and a lone low surrogate anywhere is an
// error. For example, u"\xD800x" returns true.
bool HasUnpairedSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// Stops at one character, so "/" or "///" keeps its root "/" instead of becoming empty.
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool NativePath(LPCWSTR path, std::string* out, DWORD* error) {
    if (!path || !*path) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::u16string_view wide(path);
    if (HasUnpairedSurrogate(wide)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    *out = Utf16ToUtf8(wide);
    return true;
}

std::string ParentOf(std::string_view path) {
    path = WithoutTrailingSlashes(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // Trailing slashes are stripped again, so the parent of "a//b" is "a".
    return std::string(WithoutTrailingSlashes(path.substr(0, slash)));
}

std::string LeafOf(std::string_view path) {
    path = WithoutTrailingSlashes(path);
    if (path == "/") return "";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace hl
