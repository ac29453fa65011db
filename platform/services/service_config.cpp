// A service's configuration: start type, account and the interactive bit, read from the unit and
// changed through enable links and the manager's own drop-ins.
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "hl/strings.h"
#include "services/service_names.h"
#include "services/service_status.h"
#include "services/unit_dropins.h"
#include "win32/errors.h"

using namespace hl;
using namespace hl::svc;

namespace {

constexpr char16_t kLocalSystem[] = u"LocalSystem";

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Three reads in order, each made only when the one before succeeded, so code holds the first
// failure. Masked or refusing manual start gives SERVICE_DISABLED. A UnitFileState of enabled or
// enabled-runtime gives SERVICE_AUTO_START. Any other state, such as disabled or static, gives
// SERVICE_DEMAND_START.
DWORD ReadStartType(ScService& service, DWORD* startType) {
    ManagerBus& bus = *service.bus;
    DWORD code = 0;
    std::optional<std::string> load = bus.UnitString(service.path, "LoadState", &code);
    // Testing refuses checks that the read succeeded, not its value; a false RefuseManualStart
    // still goes on to read UnitFileState.
    std::optional<bool> refuses = load ? bus.UnitBool(service.path, "RefuseManualStart", &code) : std::nullopt;
    std::optional<std::string> file = refuses ? bus.UnitString(service.path, "UnitFileState", &code) : std::nullopt;
    if (!file) return code;
    if (*load == "masked" || *refuses)
        *startType = SERVICE_DISABLED;
    else if (*file == "enabled" || *file == "enabled-runtime")
        *startType = SERVICE_AUTO_START;
    else
        *startType = SERVICE_DEMAND_START;
    return 0;
}

// "LocalSystem" for root, ".\name" for any other account.
DWORD ReadAccount(ScService& service, std::u16string* account) {
    DWORD code = 0;
    // An empty User=, the name root and the uid 0 all run as root and are all shown as
    // LocalSystem.
    std::optional<std::string> user = service.bus->ServiceString(service.path, "User", &code);
    if (!user) return code;
    *account = user->empty() || *user == "root" || *user == "0" ? std::u16string(kLocalSystem) : u".\\" + Utf8ToUtf16(*user);
    return 0;
}

// An argument is left unquoted only when it is non-empty and has no space, tab or double quote.
bool PlainArgument(const std::string& arg) { return !arg.empty() && arg.find_first_of(" \t\"") == std::string::npos; }

// Joins the words with spaces and quotes the others, putting a backslash before each inner double
// quote. Example: {"/usr/bin/tool", "a b", ""} gives /usr/bin/tool "a b" "".
std::u16string CommandLineOf(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& arg : command) {
        if (!line.empty()) line += ' ';
        if (PlainArgument(arg)) {
            line += arg;
            continue;
        }
        line += '"';
        for (char c : arg) {
            if (c == '"') line += '\\';
            line += c;
        }
        line += '"';
    }
    return Utf8ToUtf16(line);
}

// systemd's rule for user names it accepts in User=.
bool UsableUserName(const std::string& name) {
    // Example: "svc$" passes, while "9svc" and "a$b" fail, as does any name longer than 31
    // characters.
    if (name.empty() || name.size() > 31) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        const bool last = i + 1 == name.size();
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || (last && c == '$')))
            return false;
    }
    return true;
}

// "." means this computer; any other domain must match the computer name case-insensitively.
bool IsThisComputer(const std::u16string& domain) {
    WCHAR own[256];
    DWORD size = 256;
    return domain == u"." || (GetComputerNameW(own, &size) && lstrcmpiW(own, domain.c_str()) == 0);
}

// The User= value for an account: "" for LocalSystem; false (1057) for an account that is not a
// local one written as ".\name" or "HOST\name", or that does not exist.
bool AccountUser(const std::u16string& account, std::string* user) {
    // Both spellings of the local system account map to the empty user, which is written as an
    // empty User= line.
    if (lstrcmpiW(account.c_str(), kLocalSystem) == 0 || lstrcmpiW(account.c_str(), u".\\LocalSystem") == 0) {
        user->clear();
        return true;
    }
    const size_t slash = account.find(u'\\');
    // An account without a backslash is refused; "HOST\svc" is accepted only when HOST names this
    // computer.
    if (slash == std::u16string::npos || !IsThisComputer(account.substr(0, slash))) return false;
    const std::string name = Utf16ToUtf8(account.substr(slash + 1));
    if (!UsableUserName(name)) return false;
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    // getpwnam_r returns 0 with found null when there is no such user, and both cases refuse the
    // account. A user with uid 0, under any name, becomes the empty user, the same as LocalSystem.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    *user = found->pw_uid == 0 ? std::string() : std::string(found->pw_name);
    return true;
}

// Auto start removes the disabled drop-in, then calls EnableUnitFiles with runtime false and force
// true. Demand start removes the enable links, then the drop-in. Disabled removes the links, then
// writes the RefuseManualStart drop-in. The caller reloads the manager afterwards.
DWORD ApplyStartType(ScService& service, DWORD startType) {
    ManagerBus& bus = *service.bus;
    const char* unit = service.unit.c_str();
    if (startType == SERVICE_AUTO_START) {
        if (DWORD code = RemoveDropIn(service.unit, kDisabledDropIn)) return code;
        return bus.CallManager("EnableUnitFiles", nullptr, "asbb", 1, unit, 0, 1);
    }
    if (DWORD code = bus.CallManager("DisableUnitFiles", nullptr, "asb", 1, unit, 0)) return code;
    if (startType == SERVICE_DEMAND_START) return RemoveDropIn(service.unit, kDisabledDropIn);
    // Disabled: not started at boot, and no manual start either.
    return WriteDropIn(service.unit, kDisabledDropIn,
                       "# Written by the service control manager: the service is disabled.\n"
                       "[Unit]\nRefuseManualStart=yes\n");
}

}  // namespace

// Every value is read before the buffer is sized, so even a sizing call makes the bus round trips,
// and the size it reports fits the values as they are now.
BOOL QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded) {
    auto service = ServiceWith(hService, SERVICE_QUERY_CONFIG);
    if (!service) return FALSE;
    if (!pcbBytesNeeded) return Fail(ERROR_INVALID_ADDRESS);
    DWORD startType = 0;
    std::u16string account;
    if (DWORD code = ReadStartType(*service, &startType)) return Fail(code);
    if (DWORD code = ReadAccount(*service, &account)) return Fail(code);
    DWORD code = 0;
    std::optional<std::vector<std::string>> command = service->bus->ExecStart(service->path, &code);
    std::optional<std::string> description = command ? service->bus->UnitString(service->path, "Description", &code) : std::nullopt;
    if (!description) return Fail(code);
    const std::u16string binary = CommandLineOf(*command);
    // systemd describes a unit without a Description by its name.
    const std::u16string display = description->empty() || *description == service->unit ? KeyNameOf(service->unit)
                                                                                          : Utf8ToUtf16(*description);

    // The strings follow the structure: path, group, dependencies (an empty list), account, display name.
    const std::u16string texts[] = {binary, u"", u"", account, display};
    // Each string takes its length plus one terminator, and the dependency list takes two, since
    // it ends in an empty string. Example: binary "/usr/bin/tool" (13), account LocalSystem (11),
    // display "Tool" (4) give 14 + 1 + 2 + 12 + 5 = 34 WCHARs, 68 bytes after the structure.
    size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
    for (int i = 0; i < 5; ++i) needed += (texts[i].size() + (i == 2 ? 2 : 1)) * sizeof(WCHAR);
    if (!lpServiceConfig || cbBufSize < needed) {
        *pcbBytesNeeded = static_cast<DWORD>(needed);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Zeroing the whole area supplies every terminator, since the copy below writes only the
    // characters.
    std::memset(lpServiceConfig, 0, needed);
    // The strings are packed directly after the structure, in the order of texts.
    WCHAR* at = reinterpret_cast<WCHAR*>(lpServiceConfig + 1);
    LPWSTR* fields[] = {&lpServiceConfig->lpBinaryPathName, &lpServiceConfig->lpLoadOrderGroup,
                        &lpServiceConfig->lpDependencies, &lpServiceConfig->lpServiceStartName,
                        &lpServiceConfig->lpDisplayName};
    for (int i = 0; i < 5; ++i) {
        *fields[i] = at;
        std::memcpy(at, texts[i].data(), texts[i].size() * sizeof(WCHAR));
        at += texts[i].size() + (i == 2 ? 2 : 1);
    }
    lpServiceConfig->dwServiceType = ServiceType(*service);
    lpServiceConfig->dwStartType = startType;
    lpServiceConfig->dwErrorControl = SERVICE_ERROR_NORMAL;
    *pcbBytesNeeded = static_cast<DWORD>(needed);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                          LPCWSTR lpServiceStartName, LPCWSTR, LPCWSTR lpDisplayName) {
    // The password is never looked at: systemd starts a service as its user without one.
    auto service = ServiceWith(hService, SERVICE_CHANGE_CONFIG);
    if (!service) return FALSE;
    // The only types accepted are own-process, with or without the interactive bit.
    if (dwServiceType != SERVICE_NO_CHANGE && dwServiceType != SERVICE_WIN32_OWN_PROCESS &&
        dwServiceType != (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS))
        return Fail(ERROR_INVALID_PARAMETER);
    if (dwStartType != SERVICE_NO_CHANGE && dwStartType != SERVICE_AUTO_START && dwStartType != SERVICE_DEMAND_START &&
        dwStartType != SERVICE_DISABLED)
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpdwTagId) return Fail(ERROR_INVALID_PARAMETER);
    // Settings with no counterpart here are refused before anything is written.
    if (dwErrorControl != SERVICE_NO_CHANGE || lpBinaryPathName || lpLoadOrderGroup || lpDependencies || lpDisplayName)
        return Fail(ERROR_NOT_SUPPORTED);

    std::string user;
    bool changeUser = false;
    bool localSystem = false;
    // A new account decides the interactive check below; without one, the current User= decides
    // it.
    if (lpServiceStartName) {
        if (!AccountUser(lpServiceStartName, &user)) return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
        changeUser = true;
        localSystem = user.empty();
    } else {
        std::u16string account;
        if (DWORD code = ReadAccount(*service, &account)) return Fail(code);
        localSystem = account == kLocalSystem;
    }
    const DWORD type = dwServiceType == SERVICE_NO_CHANGE ? ServiceType(*service) : dwServiceType;
    // Only the local system account may interact with the desktop.
    if ((type & SERVICE_INTERACTIVE_PROCESS) && !localSystem) return Fail(ERROR_INVALID_PARAMETER);
    // Checked before any write, so a unit that cannot be enabled leaves its drop-ins untouched.
    if (dwStartType == SERVICE_AUTO_START) {
        DWORD code = 0;
        std::optional<std::string> file = service->bus->UnitString(service->path, "UnitFileState", &code);
        if (!file) return Fail(code);
        // A unit without an [Install] section cannot be enabled.
        if (*file == "static" || *file == "transient" || *file == "generated") return Fail(ERROR_NOT_SUPPORTED);
    }

    DWORD code = 0;
    // Writes go in the order account, interactive bit, start type, and each is skipped once one
    // has failed; changes already made stay.
    if (changeUser)
        code = WriteDropIn(service->unit, kLogonDropIn,
                           "# Written by the service control manager: the account the service runs as.\n"
                           "[Service]\nUser=" + user + "\n");
    // With a type given, the interactive drop-in is written or removed to match it; with
    // SERVICE_NO_CHANGE it is left alone.
    if (!code && dwServiceType != SERVICE_NO_CHANGE)
        code = (type & SERVICE_INTERACTIVE_PROCESS)
                   ? WriteDropIn(service->unit, kInteractiveDropIn,
                                 "# Written by the service control manager: the service may interact with the "
                                 "desktop. There are no desktops; this only records the setting.\n")
                   : RemoveDropIn(service->unit, kInteractiveDropIn);
    if (!code && dwStartType != SERVICE_NO_CHANGE) code = ApplyStartType(*service, dwStartType);
    // Reload runs even after a failure, so drop-ins already written are picked up; its own error
    // is reported only when nothing failed before it.
    const DWORD reload = service->bus->Reload();
    if (!code) code = reload;
    if (code) return Fail(code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
