// Privileges and logon rights by name: the table LookupPrivilegeValueW, the tokens and the LSA
// rights store share.
#pragma once

#include <string_view>
#include <vector>

#include "win32/security.h"

namespace hl::sec {

struct Privilege {
    const char16_t* name;
    DWORD luid;  // Windows' well-known value (the LUID's low part)
    bool enabledForLocalSystem;  // enabled by default in LocalSystem's token
};

const std::vector<Privilege>& Privileges();
// Names compare without regard to case, as Windows compares them.
const Privilege* PrivilegeByName(std::u16string_view name);
const Privilege* PrivilegeByLuid(const LUID& luid);
// A logon right ("SeBatchLogonRight", ...): held by accounts, never by tokens. Returns its
// canonical spelling, or null.
const char16_t* LogonRightByName(std::u16string_view name);

}  // namespace hl::sec
