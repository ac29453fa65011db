// Matching a name against a FindFirstFileW pattern the way Windows does: the pattern's "?", "*"
// before a dot and a dot before a wildcard or at the end take their DOS meanings, so "*.*" matches
// every name, "*." the names without a dot, "a?" both "a" and "ab"; case does not matter, as on NTFS.
#pragma once

#include <string_view>

namespace hl {

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);
// NTFS compares names by their upper-case form.
char16_t UpcaseForNames(char16_t c);

}  // namespace hl
