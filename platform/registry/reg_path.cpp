/*
 * Splits a registry path at its first backslash. The head must name one of four roots in full or
 * short form, compared through FoldName, and the rest becomes the sub-key.
 */
#include <string_view>

#include "registry/key_names.h"
#include "win32/registry.h"

namespace hl {

// Either out pointer may be null. With no backslash the sub-key is empty, so "HKLM" gives
// HKEY_LOCAL_MACHINE and "".
bool ParseRegistryPath(const std::u16string& path, HKEY* root, std::u16string* subKey) {
    struct RootName {
        std::u16string_view full;
        std::u16string_view brief;
        HKEY key;
    };
    static const RootName kRoots[] = {
        {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE},
        {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
        {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
        {u"HKEY_USERS", u"HKU", HKEY_USERS},
    };
    const size_t cut = path.find(u'\\');
    const std::string head = registry::FoldName(std::u16string_view(path).substr(0, cut));
    for (const RootName& r : kRoots) {
        if (head != registry::FoldName(r.full) && head != registry::FoldName(r.brief)) continue;
        if (root) *root = r.key;
        if (subKey) *subKey = cut == std::u16string::npos ? std::u16string() : path.substr(cut + 1);
        return true;
    }
    return false;
}

}  // namespace hl
