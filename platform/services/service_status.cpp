#include "services/service_status.h"

#include <cstring>

#include "services/unit_dropins.h"
#include "win32/errors.h"

namespace hl::svc {

namespace {

DWORD StateOf(const std::string& active, const std::string& freezer, bool jobQueued) {
    if (freezer == "frozen") return SERVICE_PAUSED;
    if (freezer == "freezing") return SERVICE_PAUSE_PENDING;
    if (freezer == "thawing") return SERVICE_CONTINUE_PENDING;
    if (active == "active" || active == "reloading") return SERVICE_RUNNING;
    if (active == "activating") return SERVICE_START_PENDING;
    if (active == "deactivating") return SERVICE_STOP_PENDING;
    // A stopped unit with a job queued is about to start: the start has been asked for.
    return jobQueued ? SERVICE_START_PENDING : SERVICE_STOPPED;
}

}  // namespace

DWORD ServiceType(const ScService& service) {
    return SERVICE_WIN32_OWN_PROCESS | (HasDropIn(service.unit, kInteractiveDropIn) ? SERVICE_INTERACTIVE_PROCESS : 0);
}

DWORD ReadStatus(ScService& service, SERVICE_STATUS_PROCESS* status) {
    ManagerBus& bus = *service.bus;
    DWORD code = 0;
    // The queued job is read before the state: a start job may run to its end between two reads,
    // and read the other way round a service that has just started would show its state from
    // before the job and no job, that is stopped, though it is running.
    std::optional<uint32_t> job = bus.UnitJob(service.path, &code);
    std::optional<std::string> active = job ? bus.UnitString(service.path, "ActiveState", &code) : std::nullopt;
    std::optional<std::string> freezer = active ? bus.UnitString(service.path, "FreezerState", &code) : std::nullopt;
    std::optional<bool> canFreeze = freezer ? bus.UnitBool(service.path, "CanFreeze", &code) : std::nullopt;
    std::optional<uint32_t> pid = canFreeze ? bus.ServiceUint32(service.path, "MainPID", &code) : std::nullopt;
    std::optional<int32_t> exitStatus = pid ? bus.ServiceInt32(service.path, "ExecMainStatus", &code) : std::nullopt;
    if (!exitStatus) return code;

    std::memset(status, 0, sizeof *status);
    status->dwServiceType = ServiceType(service);
    status->dwCurrentState = StateOf(*active, *freezer, *job != 0);
    if (status->dwCurrentState == SERVICE_RUNNING || status->dwCurrentState == SERVICE_PAUSED)
        status->dwControlsAccepted = SERVICE_ACCEPT_STOP | (*canFreeze ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    if (*active == "failed") {
        status->dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status->dwServiceSpecificExitCode = static_cast<DWORD>(*exitStatus);
    }
    if (status->dwCurrentState != SERVICE_STOPPED) status->dwProcessId = *pid;
    return 0;
}

}  // namespace hl::svc
