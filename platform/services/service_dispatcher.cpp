// The service's own side of the service control manager, for a process that systemd runs as a
// Type=notify unit: status reports become sd_notify messages, and the stop systemd asks for with
// SIGTERM (or a console's SIGINT) becomes SERVICE_CONTROL_STOP on the dispatcher's thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "hl/faults.h"
#include "hl/service_status_text.h"
#include "hl/strings.h"
#include "win32/errors.h"
#include "win32/services.h"

namespace {

// One Dispatcher lives on the stack of each running StartServiceCtrlDispatcherW call, and its
// address is the SERVICE_STATUS_HANDLE given out. The lock guards handler, context and accepted.
// ServiceMain's thread writes them; the dispatcher's thread reads them. ended is set by
// SetServiceStatus(SERVICE_STOPPED) or when ServiceMain returns. Serve's loop sees it only after
// wake has made poll return.
struct Dispatcher {
    std::u16string name;
    std::mutex lock;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    DWORD accepted = 0;
    int wake = -1;  // eventfd: the service stopped or its ServiceMain returned
    std::atomic<bool> ended{false};
};

// g_lock guards g_dispatcher. It is held while a handle is compared with it, so a handle to a
// dispatcher that has returned is refused rather than followed.
std::mutex g_lock;
Dispatcher* g_dispatcher = nullptr;
// The write end of the pipe the signal handler writes the signal number into.
std::atomic<int> g_signalPipe{-1};

SERVICE_STATUS_HANDLE HandleOf(Dispatcher* d) { return reinterpret_cast<SERVICE_STATUS_HANDLE>(d); }

// A handle counts only while it equals the running dispatcher's address. Once the dispatcher
// returns, g_dispatcher is null and a non-null handle compares unequal, so callers report
// ERROR_INVALID_HANDLE.
Dispatcher* DispatcherOf(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard<std::mutex> g(g_lock);
    return handle && reinterpret_cast<Dispatcher*>(handle) == g_dispatcher ? g_dispatcher : nullptr;
}

// This runs as the signal handler, so it only writes the signal number as one byte and restores
// errno; the dispatcher's thread does the rest. The pipe is non-blocking, so when it is full the
// byte is dropped instead of blocking the handler.
void OnStopSignal(int signo) {
    const int saved = errno;
    const int fd = g_signalPipe.load();
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (fd >= 0) (void)!write(fd, &byte, 1);
    errno = saved;
}

// Adds 1 to the eventfd counter, so Serve's poll returns even when no signal came.
void Wake(Dispatcher* d) {
    const uint64_t one = 1;
    (void)!write(d->wake, &one, sizeof one);
}

void Notify(const std::string& message) { sd_notify(0, message.c_str()); }

// Delivers the stop a signal asked for, when the service accepts one.
void DeliverStop(Dispatcher* d) {
    // Handler and context are copied under the lock and the handler is called outside it. A
    // handler that calls SetServiceStatus, which takes the same non-recursive mutex, would
    // deadlock otherwise.
    LPHANDLER_FUNCTION_EX handler;
    LPVOID context;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // A stop that comes before the service reports SERVICE_ACCEPT_STOP, or after
        // SERVICE_STOPPED clears accepted, is dropped.
        if (!(d->accepted & SERVICE_ACCEPT_STOP)) return;
        handler = d->handler;
        context = d->context;
    }
    if (handler) handler(SERVICE_CONTROL_STOP, 0, nullptr, context);
}

// Runs on the thread that called StartServiceCtrlDispatcherW, so the handler is called there while
// ServiceMain runs on its own thread. poll has no timeout. Each pass handles at most one signal
// byte, then ended is checked again.
void Serve(Dispatcher* d, int signals) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {d->wake, POLLIN, 0}};
    while (!d->ended.load()) {
        if (poll(fds, 2, -1) < 0) continue;  // EINTR: the signal's byte is in the pipe
        unsigned char byte;
        if ((fds[0].revents & POLLIN) && read(signals, &byte, 1) == 1) DeliverStop(d);
        uint64_t drained;
        // Reading an eventfd returns its counter and resets it to zero, so poll stops reporting it
        // ready.
        if (fds[1].revents & POLLIN) (void)!read(d->wake, &drained, sizeof drained);
    }
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
    uint32_t injected;
    // When hl::TakeFault returns true, the call fails at once with the code it gave, before any
    // argument is checked.
    if (hl::TakeFault("StartServiceCtrlDispatcherW", &injected)) return SetLastError(injected), FALSE;
    if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName || !lpServiceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Entry [1] must be the null terminator, so a process runs exactly one service.
    if (lpServiceStartTable[1].lpServiceName || lpServiceStartTable[1].lpServiceProc) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Dispatcher d;
    d.name = lpServiceStartTable[0].lpServiceName;
    int pipeFds[2];
    // Both ends are close-on-exec, so a process the service starts inherits neither. pipe2's
    // O_NONBLOCK applies to both ends of the pipe.
    d.wake = eventfd(0, EFD_CLOEXEC);
    if (d.wake < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        DWORD error = errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
        if (d.wake >= 0) close(d.wake);
        SetLastError(error);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Only one dispatcher runs per process. A second call made while one runs closes what it
        // opened and fails.
        if (g_dispatcher) {
            close(d.wake);
            close(pipeFds[0]);
            close(pipeFds[1]);
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // g_dispatcher is published before ServiceMain starts, so RegisterServiceCtrlHandlerExW
        // called from ServiceMain finds it.
        g_dispatcher = &d;
    }
    // The write end is stored before the handlers are installed, so a signal that arrives right
    // after sigaction has a pipe to write to.
    g_signalPipe.store(pipeFds[1]);
    struct sigaction action = {}, oldTerm = {}, oldInt = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps interrupted system calls on other threads from failing with EINTR. The old
    // dispositions are kept so they can be put back when the dispatcher returns.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &oldTerm);
    sigaction(SIGINT, &action, &oldInt);

    LPSERVICE_MAIN_FUNCTIONW serviceMain = lpServiceStartTable[0].lpServiceProc;
    // ServiceMain gets argc 1 with the service name as argv[0]. When it returns, ended is set and
    // the eventfd woken, so Serve ends even if SERVICE_STOPPED was never reported.
    std::thread main([&d, serviceMain] {
        LPWSTR argv[] = {d.name.data(), nullptr};
        serviceMain(1, argv);
        d.ended.store(true);
        Wake(&d);
    });
    // Serve returns once ended is set, and join then waits for ServiceMain. A service that reports
    // SERVICE_STOPPED but keeps running holds this call here.
    Serve(&d, pipeFds[0]);
    main.join();

    // The handlers are restored first and g_signalPipe is cleared before the pipe is closed. A
    // signal handled in between therefore finds either the open pipe or -1, never a closed
    // descriptor.
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    g_signalPipe.store(-1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Clearing g_dispatcher before d leaves scope makes every handle given out refer to
        // nothing.
        g_dispatcher = nullptr;
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(d.wake);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Locks g_lock, then the dispatcher's lock, in that order. Registering again under the same name
// replaces the handler and context.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!lpHandlerProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The name must equal the table's name exactly, with the same case.
    if (!g_dispatcher || !lpServiceName || g_dispatcher->name != lpServiceName) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    std::lock_guard<std::mutex> h(g_dispatcher->lock);
    g_dispatcher->handler = lpHandlerProc;
    g_dispatcher->context = lpContext;
    SetLastError(ERROR_SUCCESS);
    return HandleOf(g_dispatcher);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    Dispatcher* d = DispatcherOf(hServiceStatus);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only states from SERVICE_STOPPED to SERVICE_PAUSED are taken. Any other state fails here,
    // before accepted changes or a message is sent.
    if (!lpServiceStatus || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
        lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const DWORD state = lpServiceStatus->dwCurrentState;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // Reporting SERVICE_STOPPED clears the accepted controls, so a later SIGTERM reaches no
        // handler.
        d->accepted = state == SERVICE_STOPPED ? 0 : lpServiceStatus->dwControlsAccepted;
    }
    std::string message;
    // Only RUNNING and STOP_PENDING have a message of their own. The other states send something
    // only through a wait hint.
    if (state == SERVICE_RUNNING) message = "READY=1";
    if (state == SERVICE_STOP_PENDING) message = "STOPPING=1";
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
    if (pending && lpServiceStatus->dwWaitHint) {
        if (!message.empty()) message += "\n";
        // The wait hint is in milliseconds and EXTEND_TIMEOUT_USEC is in microseconds, so a hint
        // of 3000 becomes EXTEND_TIMEOUT_USEC=3000000. STOP_PENDING with a hint sends
        // "STOPPING=1\nEXTEND_TIMEOUT_USEC=..." in one message. Widening to 64 bits before the
        // multiplication keeps the product from overflowing.
        message += "EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{lpServiceStatus->dwWaitHint} * 1000);
    }
    if (!message.empty()) Notify(message);
    // This ends Serve's loop even while ServiceMain is still running.
    if (state == SERVICE_STOPPED) {
        d->ended.store(true);
        Wake(d);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace hl {

// A newline would split the text into separate sd_notify assignments, so each one becomes a space:
// "Serving\nwell" is sent as STATUS=Serving well. A null text sends an empty STATUS=.
BOOL SetServiceStatusText(SERVICE_STATUS_HANDLE hServiceStatus, LPCWSTR text) {
    if (!DispatcherOf(hServiceStatus)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string line = Utf16ToUtf8(text ? text : u"");
    for (char& c : line)
        if (c == '\n') c = ' ';
    Notify("STATUS=" + line);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace hl
