#include "sync/object_name.h"

#include <climits>

#include "hl/strings.h"
#include "win32/errors.h"

namespace hl {

bool NormalizeObjectName(const WCHAR* name, std::u16string* normalized, DWORD* error) {
    std::u16string_view n(name);
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (n.substr(0, prefix.size()) == prefix) {
            n.remove_prefix(prefix.size());
            break;
        }
    }
    if (n.empty()) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    // Any other backslash names an object directory that does not exist.
    if (n.find(u'\\') != std::u16string_view::npos) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    normalized->assign(n);
    return true;
}

bool ObjectFileName(char kind, const std::u16string& normalized, std::string* fileName, DWORD* error) {
    std::string out = std::string(1, kind) + ".";
    // Escaping "%" as well as "/" keeps the mapping one to one: "a/b" and "a%2Fb" stay apart.
    for (char c : Utf16ToUtf8(normalized)) {
        if (c == '/')
            out += "%2F";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    if (out.size() > NAME_MAX) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    *fileName = std::move(out);
    return true;
}

}  // namespace hl
