/*
 * Handles key names in three forms. FoldName makes an upper-cased comparison key written high byte
 * first. NameBytes and NameFromBytes convert a name to and from little-endian UTF-16 bytes with
 * its case kept. SplitKeyPath breaks a backslash path into checked names.
 */
#include "registry/key_names.h"

#include <locale.h>
#include <wctype.h>

#include "win32/errors.h"

namespace hl::registry {

namespace {

char16_t FoldChar(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // halves of a pair: characters beyond the BMP keep their case
    // A locale object of its own, so the process locale (which the agent may change) never alters
    // which names are equal in a store that other processes share.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without the locale, non-ASCII names compare with their case, while ASCII still folds above.
    if (!utf8) return c;
    wint_t upper = towupper_l(static_cast<wint_t>(c), utf8);
    // An upper case outside the BMP or in the surrogate range can't fit one char16_t, so the
    // character stays as it was.
    return upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF) ? static_cast<char16_t>(upper) : c;
}

}  // namespace

std::string FoldName(std::u16string_view name) {
    std::string out;
    out.reserve(name.size() * 2);
    for (char16_t c : name) {
        char16_t f = FoldChar(c);
        // High byte first, so comparing folded strings byte by byte orders them by folded code
        // unit.
        out.push_back(static_cast<char>(f >> 8));
        out.push_back(static_cast<char>(f & 0xFF));
    }
    return out;
}

std::string NameBytes(std::u16string_view name) {
    std::string out;
    out.reserve(name.size() * 2);
    for (char16_t c : name) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string NameFromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return out;
}

LSTATUS SplitKeyPath(const char16_t* path, std::vector<std::u16string>* names) {
    names->clear();
    if (!path || !*path) return ERROR_SUCCESS;
    std::u16string_view rest(path);
    // One trailing backslash is dropped, so "a\\b\\" splits like "a\\b", but "a\\b\\\\" keeps an
    // empty last name and fails with ERROR_BAD_PATHNAME.
    if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
    if (rest.back() == u'\\') rest.remove_suffix(1);
    while (true) {
        size_t cut = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, cut);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        names->emplace_back(name);
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

}  // namespace hl::registry
