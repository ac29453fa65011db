// The .reg text format of regedit, shared by export and import.
#pragma once

#include <string_view>

namespace hl::registry {

inline constexpr std::u16string_view kRegHeader = u"Windows Registry Editor Version 5.00";
inline constexpr std::u16string_view kRegHeader4 = u"REGEDIT4";

}  // namespace hl::registry
