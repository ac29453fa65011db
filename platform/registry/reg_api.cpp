// The Reg* functions: argument checks as Windows makes them, then one transaction each.
#include <cstring>
#include <functional>
#include <optional>

#include "registry/key_names.h"
#include "registry/key_ops.h"
#include "win32/errors.h"
#include "win32/registry.h"

using namespace hl::registry;

namespace {

// A null name becomes the empty name, which the value functions then look up and store like any
// other.
std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Copies a name with its NUL when it fits the buffer of *cch characters; *cch becomes its length.
void PutName(const std::u16string& name, LPWSTR buffer, LPDWORD cch) {
    // Callers check Fits first; the count written back excludes the NUL.
    std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
    buffer[name.size()] = u'\0';
    *cch = static_cast<DWORD>(name.size());
}

// Strictly greater, leaving room for the NUL: a 5-character name needs *cch of at least 6.
bool Fits(const std::u16string& name, LPDWORD cch) { return *cch > name.size(); }

void PutFileTime(int64_t value, PFILETIME out) {
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// Copies data into the caller's buffer by the probe-then-read contract: no buffer reports the size,
// a short one ERROR_MORE_DATA with the size needed.
LSTATUS PutData(const std::string& data, LPBYTE buffer, LPDWORD cb) {
    const DWORD size = static_cast<DWORD>(data.size());
    if (buffer) {
        if (*cb < size) {
            *cb = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(buffer, data.data(), data.size());
    }
    if (cb) *cb = size;
    return ERROR_SUCCESS;
}

// Reads one value of the handle's key (the one `find` picks); `missing` when there is none.
LSTATUS FetchValue(const KeyHandle& handle,
                   const std::function<std::optional<Value>(const KeyTree&, const KeyRef&)>& find, LSTATUS missing,
                   Value* value) {
    // A view whose value half does not exist is not an error by itself; with no key to search,
    // `find` is skipped and `missing` is thrown.
    return RunRead([&](Db& db) {
        KeyTree tree(db);
        View view = ReadView(tree, handle, KEY_QUERY_VALUE);
        const Half& source = view.ValueHalf();
        std::optional<Value> found = source.Exists() ? find(tree, *source.key) : std::nullopt;
        if (!found) throw RegistryError{missing};
        *value = std::move(*found);
    });
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    // Cleared before any check can fail, so the caller finds null on every error path.
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle handle;
    // The handle lookup and the path split run before any transaction; their errors return
    // directly.
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    std::vector<std::u16string> names;
    if (LSTATUS rc = SplitKeyPath(lpSubKey, &names)) return rc;
    View view;
    REGSAM granted = 0;
    LSTATUS rc = RunRead([&](Db& db) {
        KeyTree tree(db);
        view = OpenView(tree, handle, names);
        // A root key opens even before anything is stored in it (HKCU of a user who never wrote).
        if (!view.Exists() && !(names.empty() && handle.predefined)) throw RegistryError{ERROR_FILE_NOT_FOUND};
        // The access is granted inside the same read, against the view as just resolved.
        granted = GrantAccess(samDesired, view);
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = InsertKey(std::move(view), granted);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    // Unlike RegOpenKeyExW, a null sub-key is refused here; an empty one opens or creates the
    // handle's own key.
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    std::vector<std::u16string> names;
    if (LSTATUS rc = SplitKeyPath(lpSubKey, &names)) return rc;
    // Keys here are never symbolic links: refuse rather than make a plain key in place of one.
    if (dwOptions & REG_OPTION_CREATE_LINK) return ERROR_NOT_SUPPORTED;
    const bool isVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0;
    View view;
    REGSAM granted = 0;
    DWORD disposition = 0;
    LSTATUS rc = RunWrite([&](Db& db) {
        KeyTree tree(db);
        view = CreateKey(tree, handle, names, NameOf(lpClass), isVolatile, &disposition);
        granted = GrantAccess(samDesired, view);
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = InsertKey(std::move(view), granted);
    // The disposition is optional, and is written only on success.
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    // The reserved pointer must be null, and a data buffer needs a size pointer to say how big it
    // is.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    Value value;
    LSTATUS rc = FetchValue(
        handle, [&](const KeyTree& tree, const KeyRef& key) { return tree.GetValue(key, NameOf(lpValueName)); },
        ERROR_FILE_NOT_FOUND, &value);
    if (rc != ERROR_SUCCESS) return rc;
    // The type is written before the size check, so it is set even when ERROR_MORE_DATA follows.
    if (lpType) *lpType = value.type;
    return PutData(value.data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    // Null data with a non-zero size fails with ERROR_NOACCESS; the name length is checked against
    // 16383 before the handle is looked up.
    if (!lpData && cbData) return ERROR_NOACCESS;
    if (NameOf(lpValueName).size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    // Null data with a zero size becomes an empty value.
    std::string_view data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    return RunWrite([&](Db& db) {
        KeyTree tree(db);
        SetValue(tree, handle, NameOf(lpValueName), dwType, data);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    return RunWrite([&](Db& db) {
        KeyTree tree(db);
        DeleteValue(tree, handle, NameOf(lpValueName));
    });
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    std::vector<std::u16string> names;
    if (LSTATUS rc = SplitKeyPath(lpSubKey, &names)) return rc;
    return RunWrite([&](Db& db) {
        KeyTree tree(db);
        // Without withSubKeys, a key that has sub-keys is refused with ERROR_ACCESS_DENIED.
        DeleteKey(tree, handle, names, false);
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return RegDeleteKeyExW(hKey, lpSubKey, 0, 0); }

// Unlike RegDeleteKeyExW, a null or empty sub-key is accepted: it clears the values and sub-keys
// of the handle's own key and keeps the key.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    std::vector<std::u16string> names;
    if (LSTATUS rc = SplitKeyPath(lpSubKey, &names)) return rc;
    return RunWrite([&](Db& db) {
        KeyTree tree(db);
        if (names.empty())
            DeleteContents(tree, handle);
        else
            DeleteKey(tree, handle, names, true);
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // The name buffer and its count are required here, though the data pointers are optional.
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    Value value;
    LSTATUS rc = FetchValue(
        handle, [&](const KeyTree& tree, const KeyRef& key) { return tree.ValueAt(key, dwIndex); },
        ERROR_NO_MORE_ITEMS, &value);
    if (rc != ERROR_SUCCESS) return rc;
    // The name is checked before any output is written, so a short name buffer returns
    // ERROR_MORE_DATA and leaves the buffer, the count and the type unchanged.
    if (!Fits(value.name, lpcchValueName)) return ERROR_MORE_DATA;
    PutName(value.name, lpValueName, lpcchValueName);
    if (lpType) *lpType = value.type;
    return PutData(value.data, lpData, lpcbData);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    SubKey entry;
    LSTATUS rc = RunRead([&](Db& db) {
        KeyTree tree(db);
        // The merged, sorted list is rebuilt on every call and indexed, so an index is a position
        // in fold order; a key added between calls shifts the indices after it.
        std::vector<SubKey> subKeys = SubKeysOf(tree, ReadView(tree, handle, KEY_ENUMERATE_SUB_KEYS));
        if (dwIndex >= subKeys.size()) throw RegistryError{ERROR_NO_MORE_ITEMS};
        entry = std::move(subKeys[dwIndex]);
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Both buffers are checked before either is written, so if one is short neither buffer
    // changes.
    if (!Fits(entry.name, lpcchName) || (lpClass && !Fits(entry.className, lpcchClass))) return ERROR_MORE_DATA;
    PutName(entry.name, lpName, lpcchName);
    if (lpClass) PutName(entry.className, lpClass, lpcchClass);
    if (lpftLastWriteTime) PutFileTime(entry.lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(hKey, &handle)) return rc;
    std::u16string className;
    DWORD subKeys = 0, maxSubKey = 0, maxClass = 0, values = 0, maxValueName = 0, maxValue = 0;
    int64_t lastWrite = 0;
    LSTATUS rc = RunRead([&](Db& db) {
        KeyTree tree(db);
        // The sub-key counts cover both halves of a Classes view, while class, time and values
        // come from the value half alone; names and classes are counted in characters, data in
        // bytes.
        View view = ReadView(tree, handle, KEY_QUERY_VALUE);
        const Half& source = view.ValueHalf();
        for (const SubKey& s : SubKeysOf(tree, view)) {
            ++subKeys;
            maxSubKey = std::max<DWORD>(maxSubKey, static_cast<DWORD>(s.name.size()));
            maxClass = std::max<DWORD>(maxClass, static_cast<DWORD>(s.className.size()));
        }
        // If the value half does not exist, the class stays empty, the time 0 and the value counts
        // zero, while the sub-key counts already gathered are still returned.
        if (!source.Exists()) return;
        KeyFacts facts = tree.Facts(*source.key);
        className = facts.className;
        lastWrite = facts.lastWrite;
        for (const Value& v : tree.Values(*source.key)) {
            ++values;
            maxValueName = std::max<DWORD>(maxValueName, static_cast<DWORD>(v.name.size()));
            maxValue = std::max<DWORD>(maxValue, static_cast<DWORD>(v.data.size()));
        }
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass) {
        // A short class buffer reports the needed length, without the NUL, and returns before any
        // other output is written.
        if (!Fits(className, lpcchClass)) {
            *lpcchClass = static_cast<DWORD>(className.size());
            return ERROR_MORE_DATA;
        }
        PutName(className, lpClass, lpcchClass);
    } else if (lpcchClass) {
        *lpcchClass = static_cast<DWORD>(className.size());
    }
    if (lpcSubKeys) *lpcSubKeys = subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSubKey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = maxClass;
    if (lpcValues) *lpcValues = values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
    // Keys carry no security descriptors of their own here: access follows the hive (see MayWrite).
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) PutFileTime(lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

// Closing is handed to CloseKey, and its status is returned unchanged.
LSTATUS RegCloseKey(HKEY hKey) { return CloseKey(hKey); }
