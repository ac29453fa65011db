// `hearthline agent`: the agent as the service QamHubClient. Keeps the task-handler library loaded
// and runs the spool's tasks until the service is stopped.
#include <cstdio>
#include <string>
#include <vector>

#include "handlers/HearthlineLib.h"
#include "hl/service_status_text.h"
#include "hl/strings.h"
#include "qamutility/agentlog.h"
#include "spool_command.h"
#include "subcommand.h"
#include "task_queue.h"

namespace hearthline {

namespace {

constexpr char kName[] = "agent";
constexpr char kUsage[] =
    "usage: hearthline agent\n"
    "\n"
    "Runs the agent in the foreground as the service QamHubClient (the unit's ExecStart): keeps\n"
    "the task-handler library loaded and runs the tasks that 'hearthline submit' queues in the\n"
    "spool, in the order they came, up to MaxConcurrentTasks at once (HKLM\\SOFTWARE\\Zenvar\\\n"
    "Zenvar Agent\\Task Queue). Tells systemd when it is ready and what it does (Type=notify).\n"
    "SIGTERM or SIGINT asks every running task to stop, waits at most StopTimeoutMs and exits 0.\n"
    "\n"
    "Exit status: 0 after a stop, 1 another agent serves the spool, 5 the spool cannot be used,\n"
    "64 usage error.\n";

constexpr WCHAR kServiceName[] = u"QamHubClient";
constexpr WCHAR kLogSource[] = u"QamHubClient";
// Held while an agent serves the spool: a second agent would take the first one's running tasks
// for interrupted ones.
constexpr WCHAR kAgentMutex[] = u"Global\\Qam_{5E3C9A61-2B7D-4F08-9C4E-71A2D6B8F035}";

// Shared by Agent, ServiceMain and ControlHandler, which the dispatcher runs on its own threads.
// status is set once ServiceMain registers the handler. stop is created by Agent before
// dispatching and closed after. exitCode is what Agent returns when the dispatcher comes back.
struct AgentState {
    SERVICE_STATUS_HANDLE status = nullptr;
    HANDLE stop = nullptr;
    int exitCode = 0;
};
AgentState g_agent;

// Every state change goes through here. The check point is always 0, so waitHint alone tells the
// manager how long the next step may take.
void Report(DWORD state, DWORD accepted = 0, DWORD waitHint = 0, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, exitCode, 0, 0, waitHint};
    SetServiceStatus(g_agent.status, &status);
}

// Stop and shutdown only set the event that Serve waits on; the stopping itself happens on
// ServiceMain's thread.
DWORD ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return ERROR_CALL_NOT_IMPLEMENTED;
    SetEvent(g_agent.stop);
    return NO_ERROR;
}

// Stops without having served: the reason on standard error and in the log.
void Refuse(int exitCode, const std::string& reason) {
    std::fprintf(stderr, "hearthline agent: %s\n", reason.c_str());
    LogMessage(LOG_SEVERITY_ERROR, kLogSource, u"Agent cannot start: %s", hl::Utf8ToUtf16(reason));
    g_agent.exitCode = exitCode;
    // Only the service-specific error flag reaches the manager, with a specific code of 0. The
    // numeric reason reaches the shell through g_agent.exitCode.
    Report(SERVICE_STOPPED, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR);
}

// The library stays loaded from the start to the stop, as long as a class object of it is held.
IClassFactory* HoldLibrary() {
    IClassFactory* factory = nullptr;
    if (FAILED(CoGetClassObject(CLSID_ScriptTaskHandler, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory))))
        return nullptr;
    // The lock and the held factory reference keep the module loaded between tasks. Both are
    // undone only after the queue is gone.
    factory->LockServer(TRUE);
    return factory;
}

void ServiceMain(DWORD, LPWSTR*) {
    g_agent.status = RegisterServiceCtrlHandlerExW(kServiceName, ControlHandler, nullptr);
    if (!g_agent.status) return;
    // The 30 s hint covers opening the spool, taking the mutex, loading the library and recovering
    // the queue.
    Report(SERVICE_START_PENDING, 0, 30000);

    Spool spool;
    std::string error;
    if (!spool.Open(&error)) return Refuse(kSpoolUnusableExitCode, error);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kAgentMutex);
    // A zero timeout: if another process holds the mutex, this agent refuses instead of waiting.
    // WAIT_ABANDONED counts as owned, because the previous holder ended without releasing, for
    // example through the ExitProcess path below.
    const DWORD owned = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) {
        if (mutex) CloseHandle(mutex);
        return Refuse(1, "another agent serves the spool '" + Spool::Location() + "'");
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A null factory does not stop the agent; it serves anyway and only skips the unlock at the
    // end.
    IClassFactory* library = HoldLibrary();
    const TaskQueueSettings settings = ReadTaskQueueSettings();
    {
        // The queue lives in its own scope so that it is destroyed before the library lock is
        // dropped and COM is uninitialised.
        TaskQueue queue(spool, settings, [](const std::u16string& line) {
            hl::SetServiceStatusText(g_agent.status, line.c_str());
        });
        // Recover runs while the service is still start-pending, before Serve takes any new task.
        queue.Recover();
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Agent started: serving the spool '%s', up to %u tasks at once",
                   hl::Utf8ToUtf16(Spool::Location()), settings.maxConcurrentTasks);
        Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
        // Blocks until ControlHandler sets the stop event.
        queue.Serve(g_agent.stop);

        const size_t running = queue.RunningCount();
        LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Agent stopping: %u running tasks are asked to stop",
                   static_cast<unsigned>(running));
        // The hint gives StopAll its whole timeout plus 5 s. For example, a StopTimeoutMs of 30000
        // announces 35000.
        Report(SERVICE_STOP_PENDING, 0, settings.stopTimeoutMs + 5000);
        hl::SetServiceStatusText(g_agent.status, u"Stopping");
        if (!queue.StopAll()) {
            // Their threads are still inside their handlers: the process ends around them, and the
            // next start reports those tasks as interrupted.
            LogMessage(LOG_SEVERITY_WARNING, kLogSource,
                       u"Agent stopped with %u tasks still running after %u ms; the next start reports them interrupted",
                       static_cast<unsigned>(queue.RunningCount()), settings.stopTimeoutMs);
            Report(SERVICE_STOPPED);
            // ExitProcess skips the queue's destructor, the library unlock, CoUninitialize and the
            // mutex release. The next agent then finds the mutex abandoned, which the ownership
            // check above accepts.
            ExitProcess(0);
        }
    }
    if (library) {
        library->LockServer(FALSE);
        library->Release();
    }
    CoUninitialize();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    LogMessage(LOG_SEVERITY_INFORMATION, kLogSource, u"Agent stopped");
    Report(SERVICE_STOPPED);
}

int Agent(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError(kName, "unexpected argument '" + args[0] + "'");
    // The reset makes each call start with no handles and an exit code of 0.
    g_agent = AgentState{};
    // Manual-reset and unsignalled. It is created before the dispatcher starts, so ControlHandler
    // always has an event to set.
    g_agent.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WCHAR name[] = u"QamHubClient";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service reports stopped. It fails when the process was not started by the
    // service manager, for example when run by hand from a shell.
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "hearthline agent: cannot run the service: error %u\n", static_cast<unsigned>(GetLastError()));
        g_agent.exitCode = 1;
    }
    CloseHandle(g_agent.stop);
    return g_agent.exitCode;
}

const SubCommand kAgent{kName, "run the agent as the service QamHubClient (foreground)", kUsage, Agent};
SubCommandRegistration registration(kAgent);

}  // namespace

}  // namespace hearthline
