// Key and value names: how they compare, how the stores keep them, and how a sub-key path splits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace hl::registry {

inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

// The form under which names compare: ASCII letters and BMP letters upper-cased (towupper_l under
// C.UTF-8, whatever the process locale), as big-endian UTF-16 bytes so that byte order is code-unit
// order. Every lookup, uniqueness check and sort goes through this one function.
std::string FoldName(std::u16string_view name);

// The UTF-16LE bytes the stores keep for a name, and back. Unpaired surrogates survive.
std::string NameBytes(std::u16string_view name);
std::u16string NameFromBytes(std::string_view bytes);

// Splits a sub-key path into its names. Null or "" gives none; one trailing "\" is ignored.
// A leading "\" or an empty name inside gives ERROR_BAD_PATHNAME (161); a name longer than 255
// characters ERROR_INVALID_PARAMETER (87).
LSTATUS SplitKeyPath(const char16_t* path, std::vector<std::u16string>* names);

}  // namespace hl::registry
