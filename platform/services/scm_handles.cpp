// Opening and closing the manager and its services, and translating display names.
#include <unistd.h>

#include <cstring>

#include "hl/strings.h"
#include "services/service_names.h"
#include "services/service_objects.h"
#include "win32/errors.h"
#include "win32/registry.h"

using namespace hl;
using namespace hl::svc;

namespace {

// Rights that change the manager's state; a caller whose effective uid is not 0 is refused any of
// them when opening the manager.
constexpr DWORD kManagerWrite = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG | DELETE |
                                WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// The service counterpart, checked after ServiceRights has expanded the generic bits. The generic
// bits stay set, so GENERIC_EXECUTE alone is also refused to a non-root caller.
constexpr DWORD kServiceWrite = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                SERVICE_USER_DEFINED_CONTROL | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_EXECUTE | GENERIC_ALL;

// The specific rights a request stands for.
DWORD ServiceRights(DWORD access) {
    // Example: MAXIMUM_ALLOWED adds SERVICE_ALL_ACCESS, which includes SERVICE_START, so a
    // non-root OpenServiceW asking for it fails. GENERIC_READ adds only query and interrogate
    // rights, none of them in kServiceWrite, and passes.
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ) access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;
    if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL;
    return access;
}

bool IsThisMachine(LPCWSTR machine) {
    // Null or empty names the local machine. Otherwise a leading pair of backslashes is dropped
    // and the rest is compared case-insensitively with the computer name. A failed
    // GetComputerNameW counts as another machine.
    if (!machine || !*machine) return true;
    std::u16string name = machine;
    if (name.rfind(u"\\\\", 0) == 0) name = name.substr(2);
    WCHAR own[256];
    DWORD size = 256;
    return GetComputerNameW(own, &size) && lstrcmpiW(own, name.c_str()) == 0;
}

SC_HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

// Every bit of right must be in the access stored at open. Each failure sets the last error
// itself, so callers only return FALSE.
std::shared_ptr<ScService> hl::svc::ServiceWith(SC_HANDLE handle, DWORD right) {
    auto service = LookupHandleAs<ScService>(FromScHandle(handle));
    if (!service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((service->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return service;
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    if (!IsThisMachine(lpMachineName)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    if (lpDatabaseName && lstrcmpiW(lpDatabaseName, SERVICES_ACTIVE_DATABASEW) != 0)
        return Fail(ERROR_DATABASE_DOES_NOT_EXIST);
    // The requested bits are checked as given, without generic mapping; the stored access always
    // adds SC_MANAGER_CONNECT.
    if (geteuid() != 0 && (dwDesiredAccess & kManagerWrite)) return Fail(ERROR_ACCESS_DENIED);
    DWORD error = 0;
    std::shared_ptr<ManagerBus> bus = ManagerBus::Connect(&error);
    if (!bus) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return ToScHandle(InsertHandle(std::make_shared<ScManager>(std::move(bus), dwDesiredAccess | SC_MANAGER_CONNECT)));
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    auto manager = LookupHandleAs<ScManager>(FromScHandle(hSCManager));
    if (!manager) return Fail(ERROR_INVALID_HANDLE);
    if (!lpServiceName) return Fail(ERROR_INVALID_ADDRESS);
    std::string unit;
    if (!UnitNameFor(lpServiceName, &unit)) return Fail(ERROR_INVALID_NAME);
    const DWORD rights = ServiceRights(dwDesiredAccess);
    if (geteuid() != 0 && (rights & kServiceWrite)) return Fail(ERROR_ACCESS_DENIED);
    std::string found, path;
    // The service handle shares the manager's bus, so its calls are serialised with the manager's
    // on one lock.
    if (DWORD code = FindServiceUnit(*manager->bus, unit, &found, &path)) return Fail(code);
    SetLastError(ERROR_SUCCESS);
    return ToScHandle(InsertHandle(std::make_shared<ScService>(manager->bus, rights, found, path)));
}

BOOL GetServiceKeyNameW(SC_HANDLE hSCManager, LPCWSTR lpDisplayName, LPWSTR lpServiceName, LPDWORD lpcchBuffer) {
    auto manager = LookupHandleAs<ScManager>(FromScHandle(hSCManager));
    if (!manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpDisplayName || !lpcchBuffer) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    std::string found, path;
    DWORD code = ERROR_SERVICE_DOES_NOT_EXIST;
    std::string unit;
    // Key names and display names share one space on the original, so a key name in another case
    // has only one reading; here the key name wins over a Description that happens to equal it.
    if (UnitNameFor(lpDisplayName, &unit)) code = FindServiceUnit(*manager->bus, unit, &found, &path);
    // Only a not-found result falls through to the display-name search. A name UnitNameFor rejects
    // also leaves code at not-found, while any other failure is returned as is.
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) code = FindByDisplayName(*manager->bus, lpDisplayName, &found);
    if (code) {
        SetLastError(code);
        return FALSE;
    }
    const std::u16string key = KeyNameOf(found);
    // The buffer must hold the name plus its terminator: for a seven-character key, a count of 7
    // fails and reports 7, while a count of 8 copies eight WCHARs and reports 7.
    if (!lpServiceName || *lpcchBuffer <= key.size()) {
        *lpcchBuffer = static_cast<DWORD>(key.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpServiceName, key.c_str(), (key.size() + 1) * sizeof(WCHAR));
    *lpcchBuffer = static_cast<DWORD>(key.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    // Checking the type first keeps handles of other kinds in the shared table from being removed
    // here.
    if (!LookupHandleAs<ScObject>(FromScHandle(hSCObject)) || !RemoveHandle(FromScHandle(hSCObject))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
