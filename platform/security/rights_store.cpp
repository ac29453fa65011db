/*
 * Keeps each account's LSA rights as a REG_MULTI_SZ value under a registry key named from the
 * SID's text. Reads split the stored list into names, writes join the names back and delete the
 * key for an empty list, and AnyHoldsRight checks a set of SIDs against one right.
 */
#include "security/rights_store.h"

#include <cstring>

#include "security/names.h"
#include "win32/registry.h"

namespace hl::sec {

namespace {

std::u16string AccountKey(const SidBytes& sid) { return u"SECURITY\\Policy\\Accounts\\" + SidToText(sid.data()); }

}  // namespace

LSTATUS ReadAccountRights(const SidBytes& sid, std::vector<std::u16string>* rights) {
    rights->clear();
    HKEY key;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AccountKey(sid).c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, size = 0;
    // Sizing query: with a null buffer it returns the value's type and the byte size needed.
    rc = RegQueryValueExW(key, u"Rights", nullptr, &type, nullptr, &size);
    std::u16string data;
    if (rc == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        data.resize(size / sizeof(char16_t));
        rc = RegQueryValueExW(key, u"Rights", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Trimmed again to the size the second query reports.
        data.resize(size / sizeof(char16_t));
    } else if (rc == ERROR_SUCCESS) {
        rc = ERROR_FILE_NOT_FOUND;  // not a list: no rights anyone could have granted
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    size_t start = 0;
    // Splits on NUL and skips empty pieces, so the list's closing NULs add nothing; e.g.
    // "A\0B\0\0" gives {A, B}.
    while (start < data.size()) {
        size_t end = data.find(u'\0', start);
        if (end == std::u16string::npos) end = data.size();
        if (end > start) rights->push_back(data.substr(start, end - start));
        start = end + 1;
    }
    // A value holding no names reads the same as no account.
    return rights->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

LSTATUS WriteAccountRights(const SidBytes& sid, const std::vector<std::u16string>& rights) {
    const std::u16string path = AccountKey(sid);
    if (rights.empty()) {
        LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
        // Removing an account that does not exist counts as success.
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    std::u16string data;
    for (const std::u16string& r : rights) {
        data += r;
        data += u'\0';
    }
    // A second NUL closes the multi-string.
    data += u'\0';
    HKEY key;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, u"Rights", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size() * sizeof(char16_t)));
    RegCloseKey(key);
    return rc;
}

bool AnyHoldsRight(const std::vector<SidBytes>& sids, std::u16string_view right) {
    std::vector<std::u16string> rights;
    for (const SidBytes& sid : sids) {
        // An absent or unreadable account is skipped; the first case-insensitive match returns
        // true.
        if (ReadAccountRights(sid, &rights) != ERROR_SUCCESS) continue;
        for (const std::u16string& r : rights)
            if (EqualNoCase(r, right)) return true;
    }
    return false;
}

}  // namespace hl::sec
