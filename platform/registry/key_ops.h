// Operations that both the Reg* functions and the .reg importer perform, inside one transaction.
// Failures leave as RegistryError with the Win32 code that the Reg* function returns.
#pragma once

#include <string_view>
#include <vector>

#include "registry/key_handle.h"

namespace hl::registry {

// The resolved view of the handle's key and a path below it.
View OpenView(const KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names);
// The view of the handle's own key, to read from; ERROR_ACCESS_DENIED unless the handle allows
// `needed` (KEY_QUERY_VALUE, KEY_ENUMERATE_SUB_KEYS).
View ReadView(const KeyTree& tree, const KeyHandle& handle, REGSAM needed);
// Opens the key or creates it with the keys missing on the way; *disposition tells which.
View CreateKey(KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names,
               std::u16string_view className, bool isVolatile, DWORD* disposition);
void SetValue(KeyTree& tree, const KeyHandle& handle, std::u16string_view name, DWORD type, std::string_view data);
// ERROR_FILE_NOT_FOUND (2) when there is no such value.
void DeleteValue(KeyTree& tree, const KeyHandle& handle, std::u16string_view name);
// Deletes the key the path names (the handle's own key for an empty path). Without withSubKeys a key
// that has sub-keys is refused with ERROR_ACCESS_DENIED (5), as Windows refuses it.
void DeleteKey(KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names, bool withSubKeys);
// Deletes the values and sub-keys of the handle's key; the key stays.
void DeleteContents(KeyTree& tree, const KeyHandle& handle);

}  // namespace hl::registry
