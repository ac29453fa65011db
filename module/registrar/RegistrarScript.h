// Registrar scripts (.rgs) in the ATL grammar:
//
//   script   := { root '{' { key } '}' }
//   root     := HKCR | HKCU | HKLM | HKU | HKEY_CLASSES_ROOT | HKEY_CURRENT_USER | HKEY_LOCAL_MACHINE | HKEY_USERS
//   key      := [ ForceRemove | NoRemove | Delete ] name [ '=' value ] [ '{' { key | named } '}' ]
//   named    := val name '=' value
//   value    := s 'text' | d 'number' | b 'hex bytes'
//
// Tokens are separated by white space; a name is a bare word or a 'quoted' text in which '' stands
// for one quote. Before parsing, %NAME% is replaced by the value given for NAME (names compare
// without regard to case) and %% by one %.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "windows.h"

namespace registrar {

struct Value {
    DWORD type = REG_SZ;         // REG_SZ, REG_DWORD or REG_BINARY
    std::u16string text;         // REG_SZ
    DWORD number = 0;            // REG_DWORD
    std::vector<BYTE> bytes;     // REG_BINARY
};

enum class KeyFlag { None, ForceRemove, NoRemove, Delete };

struct Key {
    std::u16string name;
    KeyFlag flag = KeyFlag::None;
    std::optional<Value> defaultValue;
    std::vector<std::pair<std::u16string, Value>> values;  // `val` entries, in script order
    std::vector<Key> subkeys;
};

struct RootKey {
    HKEY hive;
    std::vector<Key> keys;
};

// Replacement names are compared without regard to case; values go in as they are.
using Replacements = std::map<std::u16string, std::u16string>;

// Doubles every single quote, for replacement values that land inside a 'quoted' text.
std::u16string EscapeSingleQuotes(const std::u16string& text);

// Parses text. A syntax error, an unknown replacement or a name with a backslash gives
// DISP_E_EXCEPTION (as the registrar answers), with a short reason in *error when it is given.
HRESULT ParseScript(const std::u16string& text, const Replacements& replacements, std::vector<RootKey>* script,
                    std::string* error = nullptr);

}  // namespace registrar
