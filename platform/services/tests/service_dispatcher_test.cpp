// The service's own side: StartServiceCtrlDispatcherW runs ServiceMain, SIGTERM reaches the control
// handler as a stop once the service accepts one, and each status report reaches systemd's
// notification socket (here one of the test's own) as sd_notify messages.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hl/service_status_text.h"
#include "test_root.h"
#include "win32/services.h"
#include "win32/sync.h"

namespace {

// A datagram socket standing in for systemd's; NOTIFY_SOCKET names it while the test runs.
class NotifySocket {
public:
    // The path is cut to fit sun_path. NOTIFY_SOCKET is set even when bind fails; the test then
    // stops at its check of bound().
    NotifySocket() {
        const std::string path = hl_test::RootPath("notify.sock");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The earlier value is kept so the destructor can restore it, or unset the variable if
        // there was none.
        const char* old = std::getenv("NOTIFY_SOCKET");
        if (old) saved_ = old;
        hadOld_ = old != nullptr;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        if (hadOld_) setenv("NOTIFY_SOCKET", saved_.c_str(), 1);
        else unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // Every message that has arrived, in order.
    std::vector<std::string> Messages() {
        // poll with a zero timeout ends the loop once no datagram is waiting. Each datagram, which
        // is one sd_notify call, becomes one entry; anything past 4096 bytes is cut off.
        std::vector<std::string> messages;
        char buffer[4096];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            messages.emplace_back(buffer, static_cast<size_t>(n));
        }
        return messages;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    bool hadOld_ = false;
    std::string saved_;
};

// Shared through g_service by the test body, ServiceMain's thread and the handler. stop is a
// manual-reset event that the handler sets on a stop.
struct Service {
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::vector<DWORD> controls;
    HANDLE stop = nullptr;
};
Service* g_service = nullptr;

// Called on the thread that called StartServiceCtrlDispatcherW, while TestServiceMain waits on
// stop on its own thread.
DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* service = static_cast<Service*>(context);
    service->controls.push_back(control);
    if (control == SERVICE_CONTROL_STOP) SetEvent(service->stop);
    return NO_ERROR;
}

// dwWaitHint is the last SERVICE_STATUS field; the zeros are the exit codes and the checkpoint.
void Report(DWORD state, DWORD accepted, DWORD waitHint = 0) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, waitHint};
    EXPECT_TRUE(SetServiceStatus(g_service->handle, &status));
}

void TestServiceMain(DWORD argc, LPWSTR* argv) {
    ASSERT_EQ(1u, argc);
    EXPECT_EQ(std::u16string(u"HlTestService"), argv[0]);
    // While the dispatcher runs, a name other than the table's is refused.
    EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerExW(u"OtherService", Handler, g_service));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE), GetLastError());
    g_service->handle = RegisterServiceCtrlHandlerExW(u"HlTestService", Handler, g_service);
    ASSERT_NE(nullptr, g_service->handle);
    // START_PENDING sends no READY. The hint of 3000 milliseconds is expected back as
    // EXTEND_TIMEOUT_USEC=3000000.
    Report(SERVICE_START_PENDING, 0, 3000);
    // Not accepted yet: this stop is dropped, as the manager would refuse it.
    kill(getpid(), SIGTERM);
    // 200 milliseconds is how long the dropped stop must stay unseen.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g_service->stop, 200));
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    // The newline is expected to arrive as a space.
    EXPECT_TRUE(hl::SetServiceStatusText(g_service->handle, u"Serving\nwell"));
    kill(getpid(), SIGTERM);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_service->stop, 10000));
    // STOP_PENDING with no wait hint sends only STOPPING=1.
    Report(SERVICE_STOP_PENDING, 0);
    // A state outside SERVICE_STOPPED to SERVICE_PAUSED is refused and sends nothing, so the
    // message list stays at four.
    SERVICE_STATUS bad{SERVICE_WIN32_OWN_PROCESS, 9, 0, 0, 0, 0, 0};
    EXPECT_FALSE(SetServiceStatus(g_service->handle, &bad));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), GetLastError());
    // This sends no message but ends Serve's loop; TestServiceMain then returns, and the
    // dispatcher returns TRUE.
    Report(SERVICE_STOPPED, 0);
}

TEST(ServiceDispatcher, SigtermStopsTheServiceAndEachStatusReachesTheNotifySocket) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    struct sigaction before = {};
    // The disposition from before is kept, to compare with the one after the dispatcher has
    // restored it.
    sigaction(SIGTERM, nullptr, &before);

    Service service;
    service.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_service = &service;
    WCHAR name[] = u"HlTestService";
    SERVICE_TABLE_ENTRYW table[] = {{name, TestServiceMain}, {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
    // Cleared once the dispatcher has returned, so nothing later reaches this stack object.
    g_service = nullptr;
    CloseHandle(service.stop);

    EXPECT_EQ(std::vector<DWORD>{SERVICE_CONTROL_STOP}, service.controls);
    // Four messages, in this order: the start-pending wait hint, READY from RUNNING, the status
    // text, and STOPPING. The ignored SIGTERM and SERVICE_STOPPED added none.
    EXPECT_EQ((std::vector<std::string>{"EXTEND_TIMEOUT_USEC=3000000", "READY=1", "STATUS=Serving well", "STOPPING=1"}),
              socket.Messages());
    // The handle died with the dispatcher, and the signal's disposition is the test's again.
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    // service.handle still holds the returned dispatcher's address, and DispatcherOf compares it
    // with a g_dispatcher that is now null.
    EXPECT_FALSE(SetServiceStatus(service.handle, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    struct sigaction after = {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

// No dispatcher runs here, so registration finds g_dispatcher null and fails, and a null handle is
// invalid.
TEST(ServiceDispatcher, RefusesWhatItCannotRun) {
    EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerExW(u"HlTestService", Handler, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE), GetLastError());
    EXPECT_FALSE(hl::SetServiceStatusText(nullptr, u"x"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    WCHAR a[] = u"A", b[] = u"B";
    SERVICE_TABLE_ENTRYW two[] = {{a, TestServiceMain}, {b, TestServiceMain}, {nullptr, nullptr}};
    // Two entries are refused before any thread starts, so TestServiceMain never runs with a null
    // g_service.
    EXPECT_FALSE(StartServiceCtrlDispatcherW(two));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    SERVICE_TABLE_ENTRYW none[] = {{nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(none));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
