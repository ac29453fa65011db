/*
 * Drives one Windows service through the service control manager. The constructor opens the
 * manager and service handles, which every later call uses and the destructor closes. Start, Stop,
 * Pause and Resume share ControlTo: it reads the state with GetStatus and sends one start or
 * control request unless the target already holds. It then polls in WaitForExpectedState. Restart
 * either stops and starts in place or writes and launches a shell script. The setters rewrite the
 * service configuration through ChangeServiceConfigW.
 */
#include "CServiceController.h"

#include <vector>

#include "ZvrBoundary.h"
#include "qamutility/agentlog.h"
#include "qamutility/command_exec.h"
#include "qamutility/file_utils.h"
#include "windows.h"

namespace {

constexpr WCHAR kClassName[] = u"CServiceController";
// One poll per second gives about thirty polls before the deadline ends a wait.
constexpr DWORD kPollMilliseconds = 1000;
constexpr DWORD kDeadlineMilliseconds = 30000;

// Reports whether a state is still on its way to the expected one. For any other expected state
// every state counts as pending, so the wait runs until that state or the deadline.
bool IsPendingOf(DWORD expected, DWORD state) {
    switch (expected) {
        case SERVICE_STOPPED:
            return state == SERVICE_STOP_PENDING;
        case SERVICE_RUNNING:
            return state == SERVICE_CONTINUE_PENDING || state == SERVICE_START_PENDING;
        case SERVICE_PAUSED:
            return state == SERVICE_PAUSE_PENDING;
        default:
            return true;
    }
}

// One word for sh: in single quotes, each quote of the text closed, escaped and reopened, so no
// character of it can change the command.
CZvrString ShellWord(const CZvrString& text) { return u"'" + text.ReplaceAll(u"'", u"'\\''") + u"'"; }

}  // namespace

// Because it connects in the constructor, a controller exists only once both handles are open; a
// failure throws out of construction.
CServiceController::CServiceController(LPCWSTR serviceName) : m_serviceName(serviceName) {
    ZvrBoundary(kClassName, u"CServiceController", this, [&] { ConnectService(); });
}

// The service handle is closed before the manager handle it was opened through.
CServiceController::~CServiceController() {
    if (m_service) CloseServiceHandle(m_service);
    if (m_manager) CloseServiceHandle(m_manager);
}

void CServiceController::ConnectService() {
    ZvrBoundary(kClassName, u"ConnectService", this, [&] {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_manager) throw new CZvrException(u"OpenSCManager", __LINE__, GetLastError());
        // The name is first tried as a key name. If that fails, it is looked up as a display name,
        // and the key name found replaces it for the second open and for later calls by name.
        m_service = OpenServiceW(m_manager, m_serviceName.GetString(), SERVICE_ALL_ACCESS);
        // The size counts characters and is passed in and out; a longer key name makes the lookup
        // fail, leaving the name as given.
        WCHAR keyName[256];
        DWORD size = 256;
        if (!m_service) {
            if (GetServiceKeyNameW(m_manager, m_serviceName.GetString(), keyName, &size)) {
                m_serviceName = CZvrString(keyName);
                m_service = OpenServiceW(m_manager, m_serviceName.GetString(), SERVICE_ALL_ACCESS);
            }
        } else if (GetServiceKeyNameW(m_manager, m_serviceName.GetString(), keyName, &size) &&
                   m_serviceName.CompareNoCase(keyName) == 0) {
            // Unit names are case-sensitive: later calls by name (the restart script's) need the
            // name in the case the service has.
            m_serviceName = CZvrString(keyName);
        }
        // The error is that of the last failed call: OpenServiceW, or GetServiceKeyNameW when the
        // display-name lookup also failed.
        if (!m_service) throw new CZvrException(u"OpenService", __LINE__, GetLastError());
    });
}

DWORD CServiceController::GetStatus() {
    return ZvrBoundary(kClassName, u"GetStatus", this, [&]() -> DWORD {
        DWORD needed = 0;
        // The first of two calls passes no buffer and must fail with ERROR_INSUFFICIENT_BUFFER,
        // reporting the size. Its success or any other error is thrown as a QueryServiceStatusEx
        // failure.
        if (QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, nullptr, 0, &needed))
            throw new CZvrException(u"QueryServiceStatusEx", __LINE__, GetLastError());
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            throw new CZvrException(u"QueryServiceStatusEx", __LINE__, GetLastError());
        std::vector<BYTE> buffer(needed);
        if (!QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, buffer.data(), needed, &needed))
            throw new CZvrException(u"QueryServiceStatusEx", __LINE__, GetLastError());
        // Only the current state is used from the returned SERVICE_STATUS_PROCESS.
        return reinterpret_cast<const SERVICE_STATUS_PROCESS*>(buffer.data())->dwCurrentState;
    });
}

DWORD CServiceController::ControlTo(DWORD target, DWORD expected, LPCWSTR operation, LPCWSTR refusal, bool start,
                                    DWORD control) {
    return ZvrBoundary(kClassName, operation, this, [&]() -> DWORD {
        const DWORD state = GetStatus();
        // If the service is already at the target, nothing is sent and no wait follows: Start on a
        // running service returns SERVICE_RUNNING at once.
        if (state == target) return state;
        SERVICE_STATUS status{};
        // Start uses StartServiceW with no arguments; the others send their control code. The
        // status ControlService fills in is not read, since the wait reads the state afresh.
        const BOOL sent = start ? StartServiceW(m_service, 0, nullptr) : ControlService(m_service, control, &status);
        // refusal becomes the exception message, which the task handler maps to the exception type
        // it reports.
        if (!sent) throw new CZvrException(refusal, __LINE__, GetLastError());
        return WaitForExpectedState(expected);
    });
}

DWORD CServiceController::Start() {
    return ControlTo(SERVICE_RUNNING, SERVICE_RUNNING, u"Start", u"StartService", true, 0);
}

DWORD CServiceController::Stop() {
    return ControlTo(SERVICE_STOPPED, SERVICE_STOPPED, u"Stop", u"StopService", false, SERVICE_CONTROL_STOP);
}

DWORD CServiceController::Pause() {
    return ControlTo(SERVICE_PAUSED, SERVICE_PAUSED, u"Pause", u"ControlService", false, SERVICE_CONTROL_PAUSE);
}

DWORD CServiceController::Resume() {
    return ControlTo(SERVICE_RUNNING, SERVICE_RUNNING, u"Resume", u"ControlService", false, SERVICE_CONTROL_CONTINUE);
}

DWORD CServiceController::WaitForExpectedState(DWORD expectedState) {
    return ZvrBoundary(kClassName, u"WaitForExpectedState", this, [&]() -> DWORD {
        // The elapsed time is unsigned. Example: a wait started 2000 ms before the tick count
        // wraps, read at 1000 after the wrap, gives 1000 - start = 3000, not a huge value.
        const DWORD start = GetTickCount();
        for (;;) {
            // Sleeping before the first read gives the service a second to leave the state the
            // request found it in.
            Sleep(kPollMilliseconds);
            const DWORD state = GetStatus();
            if (state == expectedState) {
                // The wait sleeps one more second after the state is reached before returning to
                // the caller.
                Sleep(kPollMilliseconds);
                return state;
            }
            // A state that is neither the expected one nor pending toward it ends the wait at once
            // and is returned, e.g. STOPPED while a start is awaited.
            if (!IsPendingOf(expectedState, state)) return state;
            // The elapsed time, not "now <= start + limit": that sum wraps when the tick count is
            // within the limit of its own wrap and would end the wait after one poll.
            if (GetTickCount() - start > kDeadlineMilliseconds) {
                // After more than 30 seconds the pending state itself is returned, which the task
                // handler reports as a non-zero return value.
                Sleep(kPollMilliseconds);
                return state;
            }
        }
    });
}

DWORD CServiceController::Restart(bool plain) {
    return ZvrBoundary(kClassName, u"Restart", this, [&]() -> DWORD {
        if (plain) {
            // Stop's result is not checked; Start then acts on whatever state the stop left.
            Stop();
            return Start();
        }
        return RestartByScript();
    });
}

DWORD CServiceController::RestartByScript() {
    // An empty folder name means there is nothing for the catch to remove.
    std::u16string folder;
    try {
        return ZvrBoundary(kClassName, u"Restart-Try", this, [&]() -> DWORD {
            const DWORD created = GetTempExecutablesFolder(folder, nullptr, false);
            if (created != ERROR_SUCCESS) {
                // It is cleared so the catch does not try to remove a folder that was not created.
                folder.clear();
                throw new CZvrException(__LINE__, created, u"Unable to create temporary directory");
            }
            const CZvrString scriptPath = CZvrString(folder) + u"/restart.cmd";
            // The four steps as sh runs them: leave the folder, stop the service, start it, remove
            // the folder. It outlives the service's stop (the agent's unit stops only its main process).
            const CZvrString unit = ShellWord(m_serviceName + u".service");
            // The script names the unit and the folder as shell words, so a quote in either cannot
            // break its lines.
            const CZvrString text = CZvrString::FormatS(
                u"#!/bin/sh\r\ncd ..\r\nsystemctl stop -- %ls\r\nsystemctl start -- %ls\r\nrm -rf -- %ls\r\n", unit, unit,
                ShellWord(CZvrString(folder)));
            if (!SaveEncodedTextFile(scriptPath.Str(), text.GetString(), CP_ACP))
                throw new CZvrException(__LINE__, GetLastError(), u"Unable to create restart script '%ls'", scriptPath);
            CommandExec exec;
            // The script starts in its own folder; its first line steps out so the last line can
            // remove that folder.
            exec.m_workingDirectory = folder;
            // Quoted: the agent's folders have blanks in their names.
            const CZvrString commandLine = u"\"" + scriptPath + u"\"";
            // The script is started without waiting, so it keeps running while the agent's own
            // service is stopped.
            if (!exec.Start(nullptr, commandLine.GetString(), FALSE, 0, nullptr))
                throw new CZvrException(__LINE__, GetLastError(), u"Unable to launch restart script '%ls'", scriptPath);
            folder.clear();  // the script's own now: its last line removes it
            // The state is reported as reached without checking: the restart happens after this
            // returns.
            return SERVICE_RUNNING;
        });
    } catch (CZvrException* failure) {
        // On failure the partial folder is removed. If that also fails, the first exception is
        // logged at trace level and replaced by one naming the folder and the removal error.
        if (!folder.empty() && !RemoveDirectoryTree(folder, false, true)) {
            const DWORD error = GetLastError();
            failure->Log(kClassName, u"Restart-Try", LOG_SEVERITY_TRACE);
            failure->Delete();
            throw new CZvrException(__LINE__, error, u"Unable to remove temporary directory '%ls'", folder.c_str());
        }
        // Otherwise the same exception object is rethrown to the caller.
        throw;
    }
}

void CServiceController::SetStartupType(DWORD startType) {
    // Only the start type changes; SERVICE_NO_CHANGE and the null arguments leave every other
    // setting as it is.
    if (!ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr))
        throw new CZvrException(u"ChangeServiceConfig", __LINE__, GetLastError());
}

void CServiceController::SetLocalSystemLogon(bool desktopInteraction) {
    // Sets LocalSystem with a null password; the service type is read back afterwards to adjust
    // the desktop-interaction flag.
    if (!ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, u"LocalSystem", nullptr, nullptr))
        throw new CZvrException(u"ChangeServiceConfig", __LINE__, GetLastError());
    // This is a fixed 4096-byte buffer; a configuration larger than that makes the query fail and
    // throws.
    std::vector<BYTE> buffer(4096);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    if (!QueryServiceConfigW(m_service, config, static_cast<DWORD>(buffer.size()), &needed))
        throw new CZvrException(u"QueryServiceConfig", __LINE__, GetLastError());
    const DWORD type = config->dwServiceType;
    // Only own-process and shared-process types are adjusted; any other type is kept as it is.
    if (!(type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS))) return;
    // There is nothing to change when the interaction flag already matches the request.
    if (((type & SERVICE_INTERACTIVE_PROCESS) != 0) == desktopInteraction) return;
    // Clearing keeps only the process kind: own process with the interactive bit becomes plain
    // SERVICE_WIN32_OWN_PROCESS. A type with both own and shared bits becomes own process.
    const DWORD newType = desktopInteraction ? type | SERVICE_INTERACTIVE_PROCESS
                          : (type & SERVICE_WIN32_OWN_PROCESS) ? SERVICE_WIN32_OWN_PROCESS
                                                               : SERVICE_WIN32_SHARE_PROCESS;
    if (!ChangeServiceConfigW(m_service, newType, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr))
        throw new CZvrException(u"ChangeServiceConfig", __LINE__, GetLastError());
}

void CServiceController::SetUserLogon(WipedString& userName, WipedString& password) {
    // The name is tried as given first. If the call fails, it is retried as a local account, "svc"
    // becoming ".\svc".
    if (!ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, userName.c_str(), password.c_str(), nullptr)) {
        WipedString local;
        const std::u16string prefixed = u".\\" + userName.Str();
        local.Assign(prefixed.data(), prefixed.size());
        // The temporary prefixed copy also holds the name, so its buffer is wiped once copied.
        WipeMemory(const_cast<char16_t*>(prefixed.data()), prefixed.size() * sizeof(char16_t));
        if (!ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, local.c_str(), password.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // An invalid account gets its own message; like any message outside the handler's
            // table, it is reported with the unknown exception type.
            if (error == ERROR_INVALID_SERVICE_ACCOUNT)
                throw new CZvrException(u"ChangeServiceConfig: invalid user", __LINE__, ERROR_INVALID_SERVICE_ACCOUNT);
            throw new CZvrException(u"ChangeServiceConfig", __LINE__, error);
        }
    }
    // The strings are cleared only after the account was set; a throw above leaves the caller's
    // strings as they were.
    userName.Clear();
    password.Clear();
}
