// Status, start and the controls of a service.
#include <cstring>

#include "services/service_status.h"
#include "win32/errors.h"

using namespace hl;
using namespace hl::svc;

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Start and control decide on this state alone; a pending or paused state counts as not stopped.
bool Stopped(DWORD state) { return state == SERVICE_STOPPED; }

}  // namespace

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
    auto service = ServiceWith(hService, SERVICE_QUERY_STATUS);
    if (!service) return FALSE;
    // The buffer size is checked before the status is read, so a short buffer fails without a bus
    // call.
    if (InfoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbBytesNeeded) return Fail(ERROR_INVALID_ADDRESS);
    if (!lpBuffer || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) {
        *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    SERVICE_STATUS_PROCESS status;
    if (DWORD code = ReadStatus(*service, &status)) return Fail(code);
    std::memcpy(lpBuffer, &status, sizeof status);
    *pcbBytesNeeded = sizeof status;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR*) {
    auto service = ServiceWith(hService, SERVICE_START);
    if (!service) return FALSE;
    // The start arguments cannot be passed on to the unit, so any count other than zero is
    // refused.
    if (dwNumServiceArgs != 0) return Fail(ERROR_NOT_SUPPORTED);
    SERVICE_STATUS_PROCESS status;
    if (DWORD code = ReadStatus(*service, &status)) return Fail(code);
    if (!Stopped(status.dwCurrentState)) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // StartUnit with mode "replace" queues the start job; the call returns without waiting for the
    // unit to run.
    if (DWORD code = service->bus->CallManager("StartUnit", nullptr, "ss", service->unit.c_str(), "replace"))
        return Fail(code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    DWORD right = 0;
    const char* method = nullptr;
    // The right comes from the control before the handle is checked, so an unknown control fails
    // with ERROR_INVALID_PARAMETER even on a bad handle.
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            right = SERVICE_STOP;
            method = "StopUnit";
            break;
        case SERVICE_CONTROL_PAUSE:
            right = SERVICE_PAUSE_CONTINUE;
            method = "FreezeUnit";
            break;
        case SERVICE_CONTROL_CONTINUE:
            right = SERVICE_PAUSE_CONTINUE;
            method = "ThawUnit";
            break;
        case SERVICE_CONTROL_INTERROGATE:
            right = SERVICE_INTERROGATE;
            break;
        default:
            // Controls 128 to 255 are the service's own; a unit has none.
            if (dwControl >= 128 && dwControl <= 255) {
                right = SERVICE_USER_DEFINED_CONTROL;
                break;
            }
            return Fail(ERROR_INVALID_PARAMETER);
    }
    auto service = ServiceWith(hService, right);
    if (!service) return FALSE;
    if (!lpServiceStatus) return Fail(ERROR_INVALID_ADDRESS);
    SERVICE_STATUS_PROCESS status;
    if (DWORD code = ReadStatus(*service, &status)) return Fail(code);
    // SERVICE_STATUS_PROCESS begins with the SERVICE_STATUS fields, so this copies that leading
    // part; the caller gets the status even when a check below fails.
    std::memcpy(lpServiceStatus, &status, sizeof *lpServiceStatus);
    if (Stopped(status.dwCurrentState)) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    // A user-defined control passes the rights check and then fails here on any service that is
    // not stopped.
    if (right == SERVICE_USER_DEFINED_CONTROL) return Fail(ERROR_INVALID_SERVICE_CONTROL);
    if (dwControl == SERVICE_CONTROL_PAUSE || dwControl == SERVICE_CONTROL_CONTINUE) {
        // Continue is still allowed on a paused unit that does not report accepting pause.
        if (!(status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) && status.dwCurrentState != SERVICE_PAUSED)
            return Fail(ERROR_INVALID_SERVICE_CONTROL);
        // Already where the control leads: nothing to ask of the unit.
        if ((dwControl == SERVICE_CONTROL_PAUSE) == (status.dwCurrentState == SERVICE_PAUSED)) method = nullptr;
    }
    // Interrogate, and a pause or continue that would change nothing, skip the call and return the
    // status already read.
    if (method) {
        DWORD code = dwControl == SERVICE_CONTROL_STOP
                         ? service->bus->CallManager(method, nullptr, "ss", service->unit.c_str(), "replace")
                         : service->bus->CallManager(method, nullptr, "s", service->unit.c_str());
        if (code) return Fail(code);
        // If the re-read fails, the status read before the call stays in place and the call still
        // succeeds.
        if (ReadStatus(*service, &status) == 0) std::memcpy(lpServiceStatus, &status, sizeof *lpServiceStatus);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
