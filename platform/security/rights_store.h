// The LSA's account rights, kept in the registry: HKLM "SECURITY\Policy\Accounts\<SID>", value
// "Rights" (REG_MULTI_SZ, canonical right names). An account exists while it holds a right.
#pragma once

#include <string>
#include <vector>

#include "security/sid_util.h"

namespace hl::sec {

// The account's rights; false with ERROR_FILE_NOT_FOUND when it holds none, or another registry code.
LSTATUS ReadAccountRights(const SidBytes& sid, std::vector<std::u16string>* rights);
// Writes the list; an empty list removes the account.
LSTATUS WriteAccountRights(const SidBytes& sid, const std::vector<std::u16string>& rights);
// Whether any of the SIDs holds the right.
bool AnyHoldsRight(const std::vector<SidBytes>& sids, std::u16string_view right);

}  // namespace hl::sec
