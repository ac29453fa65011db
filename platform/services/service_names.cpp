/*
 * Maps between key names and systemd ".service" unit names, and finds units through a ManagerBus.
 * UnitNameFor turns away any key name with a character outside a small set, or one too long with
 * the suffix, so names such as "../plain" or "plain;reboot" never become unit names.
 * FindServiceUnit tries the exact unit first and then falls back to a case-insensitive match among
 * the listed services. FindByDisplayName compares descriptions, first those the listing already
 * holds, then those of units it has to load.
 */
#include "services/service_names.h"

#include <algorithm>

#include "hl/strings.h"
#include "win32/core.h"
#include "win32/errors.h"

namespace hl::svc {

namespace {

// systemd's limit for a whole unit name.
constexpr size_t kUnitNameMax = 256;

// Only ASCII letters, digits and the characters :-_.@ pass. Any other code unit, such as a space,
// quote, backslash, semicolon or surrogate, turns the name away.
bool UnitNameCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u':' ||
           c == u'-' || c == u'_' || c == u'.' || c == u'@';
}

// Lowers ASCII letters only; every other byte, including UTF-8 bytes, is left as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsServiceUnit(const std::string& name) {
    const size_t n = sizeof(kServiceSuffix) - 1;
    return name.size() > n && name.compare(name.size() - n, n, kServiceSuffix) == 0;
}

}  // namespace

bool UnitNameFor(const std::u16string& keyName, std::string* unit) {
    // The limit counts the suffix, which is 8 characters, so a key name may be at most 248
    // characters long; a 300-character name fails here.
    if (keyName.empty() || keyName.size() + sizeof(kServiceSuffix) - 1 > kUnitNameMax) return false;
    if (!std::all_of(keyName.begin(), keyName.end(), UnitNameCharacter)) return false;
    *unit = Utf16ToUtf8(keyName) + kServiceSuffix;
    return true;
}

std::u16string KeyNameOf(const std::string& unit) {
    const size_t n = sizeof(kServiceSuffix) - 1;
    return Utf8ToUtf16(IsServiceUnit(unit) ? unit.substr(0, unit.size() - n) : unit);
}

DWORD FindServiceUnit(ManagerBus& bus, const std::string& unit, std::string* found, std::string* path) {
    std::string object;
    DWORD code = bus.LoadUnit(unit, &object);
    if (code) return code;
    std::optional<std::string> load = bus.UnitString(object, "LoadState", &code);
    if (!load) return code;
    // Any load state other than "not-found" counts as found, so a masked unit is found by its
    // exact name.
    if (*load != "not-found") {
        *found = unit;
        *path = object;
        return 0;
    }
    std::vector<ManagerBus::Listed> services;
    if ((code = bus.ListServices(&services)) != 0) return code;
    std::string best;
    for (const auto& s : services)
        if (SameIgnoringCase(s.name, unit) && (best.empty() || s.name < best)) best = s.name;
    if (best.empty()) return ERROR_SERVICE_DOES_NOT_EXIST;
    if ((code = bus.LoadUnit(best, &object)) != 0) return code;
    *found = best;
    *path = object;
    return 0;
}

DWORD FindByDisplayName(ManagerBus& bus, const std::u16string& displayName, std::string* found) {
    std::vector<ManagerBus::Listed> services;
    DWORD code = bus.ListServices(&services);
    if (code) return code;
    // Sorted by name, so the first match in each pass is the byte-wise smallest.
    std::sort(services.begin(), services.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Loaded units first: their descriptions are at hand; the others are loaded to be read.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& s : services) {
            // A unit that fails to load, or whose Description cannot be read, is skipped rather
            // than ending the search with an error.
            if (s.description.has_value() != (pass == 0)) continue;
            std::optional<std::string> description = s.description;
            if (!description) {
                std::string object;
                DWORD ignored = 0;
                if (bus.LoadUnit(s.name, &object) != 0) continue;
                description = bus.UnitString(object, "Description", &ignored);
                if (!description) continue;
            }
            // An empty Description never matches, so an empty display name finds no unit.
            if (!description->empty() && lstrcmpiW(Utf8ToUtf16(*description).c_str(), displayName.c_str()) == 0) {
                *found = s.name;
                return 0;
            }
        }
    }
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

}  // namespace hl::svc
