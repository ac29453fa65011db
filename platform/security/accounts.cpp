/*
 * Maps Windows account names to SIDs and back. Built-in SIDs resolve through a fixed table of the
 * names Windows gives them. Other names and SIDs go through NSS password and group lookups, with
 * uids and gids turned into SIDs by SidOfUid and SidOfGid and back by UidOfSid and GidOfSid. A
 * name lookup for a Unix user or group ends in AccountBySid, so both directions build the Account
 * the same way, with the computer name as its domain. ComputerName and IsLocalMachineName restore
 * the thread's last error after the name queries they make.
 */
#include "security/accounts.h"

#include <grp.h>
#include <pwd.h>

#include "hl/strings.h"
#include "security/names.h"

namespace hl::sec {

namespace {

// One row of the built-in table. Rows with an empty domain match only an unqualified name or one
// whose part before the backslash is empty.
struct WellKnownName {
    SidBytes sid;
    const char16_t* name;
    const char16_t* domain;
    SID_NAME_USE use;
};

// The names Windows gives the built-in SIDs the layer maps.
const std::vector<WellKnownName>& WellKnownNames() {
    // The table is built once, on the first call, and never destroyed. The reference returned
    // stays valid even while static objects are torn down at exit.
    static const auto* table = new std::vector<WellKnownName>{
        {LocalSystemSid(), u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
        {AdministratorsSid(), u"Administrators", u"BUILTIN", SidTypeAlias},
        {UsersSid(), u"Users", u"BUILTIN", SidTypeAlias},
        {MakeSid(5, {32, 547}), u"Power Users", u"BUILTIN", SidTypeAlias},
        {EveryoneSid(), u"Everyone", u"", SidTypeWellKnownGroup},
        {AuthenticatedUsersSid(), u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup},
        {CreatorOwnerSid(), u"CREATOR OWNER", u"", SidTypeWellKnownGroup},
        {CreatorGroupSid(), u"CREATOR GROUP", u"", SidTypeWellKnownGroup},
        {IntegrityLabelSid(SECURITY_MANDATORY_LOW_RID), u"Low Mandatory Level", u"Mandatory Label", SidTypeLabel},
        {IntegrityLabelSid(SECURITY_MANDATORY_MEDIUM_RID), u"Medium Mandatory Level", u"Mandatory Label",
         SidTypeLabel},
        {IntegrityLabelSid(SECURITY_MANDATORY_HIGH_RID), u"High Mandatory Level", u"Mandatory Label", SidTypeLabel},
        {IntegrityLabelSid(SECURITY_MANDATORY_SYSTEM_RID), u"System Mandatory Level", u"Mandatory Label",
         SidTypeLabel},
    };
    return *table;
}

Account FromWellKnown(const WellKnownName& w) { return Account{w.sid, w.name, w.domain, w.use}; }

// Null string fields become empty strings. The function always returns true, so callers can return
// its result directly.
bool FillUser(const passwd* pw, UnixUser* out) {
    out->uid = pw->pw_uid;
    out->gid = pw->pw_gid;
    out->name = pw->pw_name ? pw->pw_name : "";
    out->home = pw->pw_dir ? pw->pw_dir : "";
    out->shell = pw->pw_shell ? pw->pw_shell : "";
    return true;
}

bool GroupByName(const std::string& name, gid_t* gid) {
    // 16384 bytes of scratch space for the reentrant lookup. An entry larger than this makes
    // getgrnam_r fail, which reads the same as a missing group.
    std::vector<char> buf(16384);
    group gr, *result = nullptr;
    // Both a nonzero error and a null result, meaning no such group, give false, and gid is left
    // untouched.
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &result) != 0 || !result) return false;
    *gid = gr.gr_gid;
    return true;
}

bool GroupName(gid_t gid, std::string* name) {
    std::vector<char> buf(16384);
    group gr, *result = nullptr;
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &result) != 0 || !result) return false;
    *name = gr.gr_name;
    return true;
}

}  // namespace

std::u16string ComputerName() {
    WCHAR buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    DWORD saved = GetLastError();
    // On success, size becomes the name length without the NUL. If the query fails, "LOCALHOST"
    // serves as the name.
    std::u16string name = GetComputerNameW(buf, &size) ? std::u16string(buf, size) : std::u16string(u"LOCALHOST");
    // The saved last error is restored so that callers which set their own error code afterwards
    // are not affected by this query.
    SetLastError(saved);
    return name;
}

bool IsLocalMachineName(std::u16string_view name) {
    // The NetBIOS name is compared without regard to case, like the DNS names below.
    if (name.empty() || name == u"." || EqualNoCase(name, ComputerName())) return true;
    // The host's DNS names name it too (a NetBIOS name is cut to 15 characters).
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        WCHAR buf[256];
        DWORD size = 256;
        DWORD saved = GetLastError();
        // On success, size holds the length of the DNS name, so only those characters of buf are
        // compared.
        bool named = GetComputerNameExW(format, buf, &size) && EqualNoCase(name, std::u16string_view(buf, size));
        SetLastError(saved);
        if (named) return true;
    }
    return false;
}

bool UnixUserByName(const std::string& name, UnixUser* out) {
    std::vector<char> buf(16384);
    passwd pw, *result = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
    return FillUser(result, out);
}

bool UnixUserByUid(uid_t uid, UnixUser* out) {
    std::vector<char> buf(16384);
    passwd pw, *result = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
    return FillUser(result, out);
}

std::vector<gid_t> UnixGroupsOf(const UnixUser& user) {
    int count = 32;
    std::vector<gid_t> groups(count);
    while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) groups.resize(count);
    // Trims the vector to the number of groups actually returned.
    groups.resize(count);
    return groups;
}

bool AccountByName(std::u16string_view full, Account* out) {
    std::u16string_view domain, name = full;
    bool qualified = false;
    // The name splits at the last backslash: "BUILTIN\Users" gives the domain "BUILTIN" and the
    // name "Users". A name without a backslash is unqualified.
    size_t slash = full.rfind(u'\\');
    if (slash != std::u16string_view::npos) {
        domain = full.substr(0, slash);
        name = full.substr(slash + 1);
        qualified = true;
    }
    // A bare "DOMAIN\" has an empty name part and matches nothing.
    if (name.empty()) return false;
    // The built-in names are tried before NSS, so an unqualified "Users" is always the BUILTIN
    // alias, even if a Unix user has that name.
    for (const WellKnownName& w : WellKnownNames()) {
        if (EqualNoCase(name, w.name) && (!qualified || EqualNoCase(domain, w.domain))) {
            *out = FromWellKnown(w);
            return true;
        }
    }
    // Past the table, a domain must name this machine. So "BUILTIN\root" fails, while "root" or
    // ".\root" go on to NSS.
    if (qualified && !IsLocalMachineName(domain)) return false;
    std::string unixName = Utf16ToUtf8(name);
    UnixUser user;
    gid_t gid;
    // Users are tried before groups, so a name that is both a user and a group resolves to the
    // user.
    if (UnixUserByName(unixName, &user)) {
        // Going through the SID gives the same Account a SID lookup would, including the domain,
        // which becomes the computer name.
        return AccountBySid(SidOfUid(user.uid).data(), out);
    }
    if (GroupByName(unixName, &gid)) return AccountBySid(SidOfGid(gid).data(), out);
    return false;
}

bool AccountBySid(const void* sid, Account* out) {
    if (!SidIsValid(sid)) return false;
    // The table is checked first, so a built-in SID never reaches the uid and gid mapping.
    for (const WellKnownName& w : WellKnownNames()) {
        if (SidEquals(sid, w.sid.data())) {
            *out = FromWellKnown(w);
            return true;
        }
    }
    uint32_t id;
    if (UidOfSid(sid, &id)) {
        UnixUser user;
        // A SID that maps to a uid without a passwd entry fails, rather than yielding an account
        // with no name.
        if (!UnixUserByUid(id, &user)) return false;
        *out = Account{SidCopy(sid), Utf8ToUtf16(user.name), ComputerName(), SidTypeUser};
        return true;
    }
    if (GidOfSid(sid, &id)) {
        std::string name;
        if (!GroupName(id, &name)) return false;
        // Local groups are aliases on Windows.
        *out = Account{SidCopy(sid), Utf8ToUtf16(name), ComputerName(), SidTypeAlias};
        return true;
    }
    return false;
}

}  // namespace hl::sec
