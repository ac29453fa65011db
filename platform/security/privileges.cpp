/*
 * Holds one static table of privilege names with their LUID low parts and their LocalSystem
 * defaults, looked up by name or by LUID, plus a separate list of logon rights looked up by name.
 * Name matches ignore ASCII case and return the table's own entry or spelling.
 */
#include "security/privileges.h"

#include "security/names.h"

namespace hl::sec {

const std::vector<Privilege>& Privileges() {
    // Built once on the first call (a function-local static is initialized thread-safely) and
    // never freed, so pointers into it stay valid until the process ends.
    static const auto* table = new std::vector<Privilege>{
        {u"SeCreateTokenPrivilege", 2, false},
        {u"SeAssignPrimaryTokenPrivilege", 3, false},
        {u"SeLockMemoryPrivilege", 4, true},
        {u"SeIncreaseQuotaPrivilege", 5, false},
        {u"SeMachineAccountPrivilege", 6, false},
        {u"SeTcbPrivilege", 7, true},
        {u"SeSecurityPrivilege", 8, false},
        {u"SeTakeOwnershipPrivilege", 9, false},
        {u"SeLoadDriverPrivilege", 10, false},
        {u"SeSystemProfilePrivilege", 11, true},
        {u"SeSystemtimePrivilege", 12, false},
        {u"SeProfileSingleProcessPrivilege", 13, true},
        {u"SeIncreaseBasePriorityPrivilege", 14, true},
        {u"SeCreatePagefilePrivilege", 15, true},
        {u"SeCreatePermanentPrivilege", 16, true},
        {u"SeBackupPrivilege", 17, false},
        {u"SeRestorePrivilege", 18, false},
        {u"SeShutdownPrivilege", 19, false},
        {u"SeDebugPrivilege", 20, true},
        {u"SeAuditPrivilege", 21, true},
        {u"SeSystemEnvironmentPrivilege", 22, false},
        {u"SeChangeNotifyPrivilege", 23, true},
        {u"SeRemoteShutdownPrivilege", 24, false},
        {u"SeUndockPrivilege", 25, false},
        {u"SeSyncAgentPrivilege", 26, false},
        {u"SeEnableDelegationPrivilege", 27, false},
        {u"SeManageVolumePrivilege", 28, false},
        {u"SeImpersonatePrivilege", 29, true},
        {u"SeCreateGlobalPrivilege", 30, true},
        {u"SeTrustedCredManAccessPrivilege", 31, false},
        {u"SeRelabelPrivilege", 32, false},
        {u"SeIncreaseWorkingSetPrivilege", 33, true},
        {u"SeTimeZonePrivilege", 34, true},
        {u"SeCreateSymbolicLinkPrivilege", 35, true},
        {u"SeDelegateSessionUserImpersonatePrivilege", 36, true},
    };
    return *table;
}

const Privilege* PrivilegeByName(std::u16string_view name) {
    // Linear scan; e.g. u"sedebugprivilege" returns the SeDebugPrivilege entry, as a pointer into
    // the table.
    for (const Privilege& p : Privileges())
        if (EqualNoCase(name, p.name)) return &p;
    return nullptr;
}

const Privilege* PrivilegeByLuid(const LUID& luid) {
    // Every table value fits in the low part, so a non-zero high part can never match.
    if (luid.HighPart != 0) return nullptr;
    for (const Privilege& p : Privileges())
        if (p.luid == luid.LowPart) return &p;
    return nullptr;
}

const char16_t* LogonRightByName(std::u16string_view name) {
    // Logon rights are kept apart from Privileges(), so a right never resolves through
    // PrivilegeByName and a privilege name returns null here.
    static const char16_t* const rights[] = {
        u"SeInteractiveLogonRight",     u"SeNetworkLogonRight",           u"SeBatchLogonRight",
        u"SeServiceLogonRight",         u"SeRemoteInteractiveLogonRight", u"SeDenyInteractiveLogonRight",
        u"SeDenyNetworkLogonRight",     u"SeDenyBatchLogonRight",         u"SeDenyServiceLogonRight",
        u"SeDenyRemoteInteractiveLogonRight",
    };
    // Returns the array's spelling; e.g. u"sebatchlogonright" gives u"SeBatchLogonRight".
    for (const char16_t* r : rights)
        if (EqualNoCase(name, r)) return r;
    return nullptr;
}

}  // namespace hl::sec
