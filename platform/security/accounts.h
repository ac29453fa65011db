// Accounts inside the security area: Windows names for SIDs and back, over NSS for Unix users
// and groups, plus the well-known names Windows gives its built-in SIDs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "security/sid_util.h"

namespace hl::sec {

struct Account {
    SidBytes sid;
    std::u16string name;
    std::u16string domain;
    SID_NAME_USE use = SidTypeUnknown;
};

// "name", "DOMAIN\name" (DOMAIN the computer name, "." or a well-known domain such as BUILTIN).
bool AccountByName(std::u16string_view name, Account* out);
bool AccountBySid(const void* sid, Account* out);
// The NetBIOS computer name: the domain of every Unix account.
std::u16string ComputerName();
// Empty, ".", the NetBIOS name or a DNS name of this host.
bool IsLocalMachineName(std::u16string_view name);

struct UnixUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
};
bool UnixUserByName(const std::string& name, UnixUser* out);
bool UnixUserByUid(uid_t uid, UnixUser* out);
// The supplementary groups NSS lists for the user (its primary group included).
std::vector<gid_t> UnixGroupsOf(const UnixUser& user);

}  // namespace hl::sec
