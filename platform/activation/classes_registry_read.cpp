/*
 * Reads the string default values of HKEY_CLASSES_ROOT keys, expanding environment references, and
 * formats GUIDs as the braced text used in those key paths.
 */
#include "classes_registry_read.h"

#include "win32/core.h"
#include "win32/registry.h"

namespace hl {

DWORD ReadClassesDefault(const std::u16string& subKey, std::u16string* value) {
    HKEY key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    DWORD type = 0, size = 0;
    // A first query with no buffer learns the type and byte size; any type other than the two
    // string types ends as ERROR_INVALID_DATA.
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    std::u16string text;
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS) {
        text.resize(size / sizeof(WCHAR) + 1);
        rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        // The second query's size is what was actually written; trailing zero characters are then
        // dropped, whether or not the stored value carried a terminator.
        text.resize(size / sizeof(WCHAR));
        while (!text.empty() && text.back() == 0) text.pop_back();
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    if (type == REG_EXPAND_SZ) {
        DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::u16string expanded(need, u'\0');
        if (need == 0 || ExpandEnvironmentStringsW(text.c_str(), expanded.data(), need) == 0) return GetLastError();
        // ExpandEnvironmentStringsW counts the terminator in need, so need - 1 characters remain.
        expanded.resize(need - 1);
        text.swap(expanded);
    }
    *value = std::move(text);
    return ERROR_SUCCESS;
}

std::u16string GuidText(const GUID& guid) {
    WCHAR buf[40];
    int n = StringFromGUID2(guid, buf, 40);
    // StringFromGUID2 returns the length including the terminator, or 0 on failure, which gives an
    // empty string.
    return std::u16string(buf, n > 0 ? n - 1 : 0);
}

}  // namespace hl
