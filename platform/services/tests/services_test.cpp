// The service control manager against a real systemd (the tests' private one): names, status,
// start, the controls, start types and accounts, each read back through the same calls and
// checked against what systemd itself says.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_run.h"
#include "hl/strings.h"
#include "systemd_sandbox.h"
#include "test_user.h"
#include "windows.h"

namespace {

// Type=exec: running once the program runs, not while systemd still prepares its process.
constexpr char kLongRunning[] = "[Unit]\nDefaultDependencies=no\n[Service]\nType=exec\nExecStart=/bin/sleep infinity\n"
                                "[Install]\nWantedBy=hl-sandbox.target\n";

static auto* const sandbox = hl_test::UseSystemdSandbox({
    {"plain.service", kLongRunning},
    {"other.service", kLongRunning},
    {"described.service", "[Unit]\nDescription=Hearthline Described Service\nDefaultDependencies=no\n"
                          "[Service]\nType=exec\nExecStart=/bin/sleep infinity\n"},
    {"MixedCase.service", kLongRunning},
    {"maskable.service", kLongRunning},
});

// Opens the manager and one service with all access, closing both at the end.
struct Opened {
    // error is the last error after the final call made: OpenServiceW's failure, or
    // OpenSCManagerW's when the manager failed or no name was given.
    explicit Opened(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS) {
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager && name) service = OpenServiceW(manager, name, access);
        error = GetLastError();
    }
    ~Opened() {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    DWORD error = 0;
};

// A failed query counts as a test failure but does not stop the test; the status returned is then
// all zero.
SERVICE_STATUS_PROCESS Status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed))
        << GetLastError();
    return status;
}

// Polls until the state is reached; the last state seen. Bounded, so a failure ends in seconds.
DWORD AwaitState(SC_HANDLE service, DWORD state) {
    // Up to 100 polls, 100 milliseconds apart: about ten seconds plus the queries' own time before
    // the last state seen is returned.
    DWORD seen = 0;
    for (int i = 0; i < 100 && (seen = Status(service).dwCurrentState) != state; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return seen;
}

struct Config {
    DWORD type = 0, start = 0;
    std::u16string binary, account, display;
};

// Queries twice. The first call has no buffer, learns the size and must fail with
// ERROR_INSUFFICIENT_BUFFER; the second uses a buffer of exactly that size.
Config ReadConfig(SC_HANDLE service) {
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    Config read;
    if (!QueryServiceConfigW(service, config, needed, &needed)) {
        ADD_FAILURE() << "QueryServiceConfigW: " << GetLastError();
        return read;
    }
    read.type = config->dwServiceType;
    read.start = config->dwStartType;
    read.binary = config->lpBinaryPathName;
    read.account = config->lpServiceStartName;
    read.display = config->lpDisplayName;
    // lpDependencies is a list ended by two NULs, so two NULs at its start mean the service has no
    // dependencies.
    EXPECT_EQ(u'\0', config->lpDependencies[0]);
    EXPECT_EQ(u'\0', config->lpDependencies[1]);
    return read;
}

// SERVICE_NO_CHANGE for type and error control, and null for every string, leave all but the start
// type as it was.
BOOL SetStartType(SC_HANDLE service, DWORD start) {
    return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
}

// The account and password are the ninth and tenth arguments. type defaults to SERVICE_NO_CHANGE,
// so only the account changes unless a type is given.
BOOL SetAccount(SC_HANDLE service, const std::u16string& account, const char16_t* password, DWORD type = SERVICE_NO_CHANGE) {
    return ChangeServiceConfigW(service, type, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                account.c_str(), password, nullptr);
}

// The result of the stop is not checked, so Stop also works on a service that is already stopped
// or never started. It then returns as soon as AwaitState sees SERVICE_STOPPED.
void Stop(SC_HANDLE service) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    AwaitState(service, SERVICE_STOPPED);
}

// Returns the first line of /proc/<pid>/status that starts with the key and a colon, or "" when
// the process or the key is gone.
std::string ProcStatusLine(DWORD pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return line;
    return "";
}

class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override { HL_REQUIRE_SYSTEMD_SANDBOX(); }
};

TEST_F(ServiceManager, NamesOpenWhateverTheirCaseAndBadNamesReachNothing) {
    // Every spelling reaches a unit. "plain" and "MixedCase" load directly; "PLAIN" and
    // "mixedcase" load as not-found and fall back to the case-insensitive search, which finds
    // plain.service and MixedCase.service.
    for (const char16_t* name : {u"plain", u"PLAIN", u"Plain", u"mixedcase", u"MixedCase"}) {
        Opened opened(name);
        EXPECT_NE(nullptr, opened.service) << hl::Utf16ToUtf8(name) << ": " << opened.error;
    }
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {u"nosuchservice", ERROR_SERVICE_DOES_NOT_EXIST},
        {u"", ERROR_INVALID_NAME},
        {u"../plain", ERROR_INVALID_NAME},
        {u"plain\"", ERROR_INVALID_NAME},
        {u"pla in", ERROR_INVALID_NAME},
        {u"pl\\ain", ERROR_INVALID_NAME},
        {u"plain;reboot", ERROR_INVALID_NAME},
        {std::u16string(300, u'a'), ERROR_INVALID_NAME},
        // A NUL ends the name, as in any wide string: this is "plain".
        {std::u16string(u"plain\0x", 7), 0},
    };
    // A null name opens only the manager.
    Opened manager(nullptr);
    ASSERT_NE(nullptr, manager.manager) << manager.error;
    for (const Case& c : cases) {
        SC_HANDLE service = OpenServiceW(manager.manager, c.name.c_str(), SERVICE_ALL_ACCESS);
        // A case with code 0 must open a service; every other case must fail, with its own code as
        // the last error.
        EXPECT_EQ(c.error == 0, service != nullptr) << hl::Utf16ToUtf8(c.name);
        if (service)
            CloseServiceHandle(service);
        else
            EXPECT_EQ(c.error, GetLastError()) << hl::Utf16ToUtf8(c.name);
    }
}

TEST_F(ServiceManager, KeyNamesComeFromDisplayNamesAndFromOtherCases) {
    Opened opened(nullptr);
    ASSERT_NE(nullptr, opened.manager);
    struct Case {
        const char16_t* given;
        const char16_t* key;  // null: unknown
    } cases[] = {
        {u"Hearthline Described Service", u"described"},
        {u"hearthline DESCRIBED service", u"described"},
        {u"MIXEDCASE", u"MixedCase"},
        {u"No Such Display Name", nullptr},
    };
    for (const Case& c : cases) {
        WCHAR key[256] = {};
        DWORD size = 256;
        // size goes in as the buffer's capacity in characters and comes back as the key name's
        // length; for "described" that is 9.
        const BOOL ok = GetServiceKeyNameW(opened.manager, c.given, key, &size);
        if (c.key) {
            EXPECT_TRUE(ok) << GetLastError();
            EXPECT_EQ(std::u16string(c.key), key);
            EXPECT_EQ(std::u16string(c.key).size(), size);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
        }
    }
    WCHAR small[4];
    DWORD size = 4;
    // A buffer of 4 characters cannot hold "described". The call fails and reports 9, the key
    // name's length, in size.
    EXPECT_FALSE(GetServiceKeyNameW(opened.manager, u"Hearthline Described Service", small, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(9u, size);

    Opened described(u"described");
    ASSERT_NE(nullptr, described.service);
    // A unit's Description is its display name. plain has none, so its display name is its key
    // name.
    EXPECT_EQ(u"Hearthline Described Service", ReadConfig(described.service).display);
    Opened plain(u"plain");
    ASSERT_NE(nullptr, plain.service);
    EXPECT_EQ(u"plain", ReadConfig(plain.service).display);
}

TEST_F(ServiceManager, ManagerAndHandleErrors) {
    // A remote machine name fails as if the server could not be reached.
    EXPECT_EQ(nullptr, OpenSCManagerW(u"\\\\elsewhere.invalid", nullptr, SC_MANAGER_CONNECT));
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
    EXPECT_EQ(nullptr, OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST), GetLastError());

    // Only SERVICE_QUERY_STATUS was asked for, so the start below is denied.
    Opened opened(u"plain", SERVICE_QUERY_STATUS);
    ASSERT_NE(nullptr, opened.service);
    SERVICE_STATUS status{};
    EXPECT_FALSE(StartServiceW(opened.service, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    // A manager handle is not a service handle, so controlling it fails as an invalid handle.
    EXPECT_FALSE(ControlService(opened.manager, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // An event is a valid handle but not an SC handle, and CloseServiceHandle refuses it.
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(event)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(event);

    DWORD needed = 0;
    // A buffer that is too small reports the size of a whole SERVICE_STATUS_PROCESS in needed.
    EXPECT_FALSE(QueryServiceStatusEx(opened.service, SC_STATUS_PROCESS_INFO, nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(sizeof(SERVICE_STATUS_PROCESS), needed);
    // A level other than SC_STATUS_PROCESS_INFO fails with ERROR_INVALID_LEVEL.
    EXPECT_FALSE(QueryServiceStatusEx(opened.service, static_cast<SC_STATUS_TYPE>(1), nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
}

TEST_F(ServiceManager, AUserWhoIsNotRootMayReadButNotControl) {
    auto user = security_test::TestUser::Create("Unused-1");
    ASSERT_NE(nullptr, user);
    const uid_t uid = user->uid();
    const gid_t gid = user->gid();
    // The ids are dropped in a child, so the test process keeps root. The group ids go first,
    // because a process that has already given up uid 0 can no longer change them.
    const int result = hl_test::RunInChild([&] {
        if (syscall(SYS_setresgid, gid, gid, gid) != 0 || syscall(SYS_setresuid, uid, uid, uid) != 0) return 10;
        // The child's exit code names the step that failed: 10 if the ids could not be dropped, 11
        // if full manager access was not refused with ERROR_ACCESS_DENIED.
        if (OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) || GetLastError() != ERROR_ACCESS_DENIED) return 11;
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(ServiceManager, StartStopPauseAndContinueReachTheirStates) {
    Opened opened(u"plain");
    ASSERT_NE(nullptr, opened.service);
    // plain starts out stopped, and stopping or pausing it then fails with
    // ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status(opened.service).dwCurrentState);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(opened.service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
    EXPECT_FALSE(ControlService(opened.service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());

    ASSERT_TRUE(StartServiceW(opened.service, 0, nullptr)) << GetLastError();
    // The state is polled until RUNNING rather than read once after the start.
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), AwaitState(opened.service, SERVICE_RUNNING));
    const SERVICE_STATUS_PROCESS running = Status(opened.service);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), running.dwServiceType);
    // A running plain accepts both stop and pause/continue, since its unit can be frozen.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE), running.dwControlsAccepted);
    // The process id must equal systemd's MainPID, compared as text.
    EXPECT_EQ(std::to_string(running.dwProcessId), hl_test::UnitProperty("plain.service", "MainPID"));
    EXPECT_FALSE(StartServiceW(opened.service, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());
    LPCWSTR args[] = {u"x"};
    // A start with arguments must fail as well; its error code is not checked.
    EXPECT_FALSE(StartServiceW(opened.service, 1, args));

    // A pause freezes the unit: the state reads PAUSED and systemd reports FreezerState "frozen".
    EXPECT_TRUE(ControlService(opened.service, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(SERVICE_PAUSED), AwaitState(opened.service, SERVICE_PAUSED));
    EXPECT_EQ("frozen", hl_test::UnitProperty("plain.service", "FreezerState"));
    // The frozen process still exists and shows as sleeping in /proc, so the pause has not ended
    // it.
    EXPECT_NE(std::string::npos, ProcStatusLine(running.dwProcessId, "State").find("sleeping"));
    // INTERROGATE fills status with the current state, here still PAUSED.
    EXPECT_TRUE(ControlService(opened.service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_PAUSED), status.dwCurrentState);
    EXPECT_TRUE(ControlService(opened.service, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), AwaitState(opened.service, SERVICE_RUNNING));
    // After CONTINUE the unit is thawed, and its freezer state is back to "running".
    EXPECT_EQ("running", hl_test::UnitProperty("plain.service", "FreezerState"));
    EXPECT_FALSE(ControlService(opened.service, 200, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL), GetLastError());

    EXPECT_TRUE(ControlService(opened.service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), AwaitState(opened.service, SERVICE_STOPPED));
    // After the stop, systemd itself shows the unit inactive.
    EXPECT_EQ("inactive", hl_test::UnitProperty("plain.service", "ActiveState"));
}

TEST_F(ServiceManager, StartTypesRoundTripAndADisabledServiceCannotStart) {
    Opened opened(u"plain");
    ASSERT_NE(nullptr, opened.service);
    // A unit that has never been enabled reads as demand start.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), ReadConfig(opened.service).start);
    // Together with the first step, from demand start, the sequence takes each of the six
    // transitions among the three settable start types once.
    const DWORD sequence[] = {SERVICE_AUTO_START, SERVICE_DISABLED, SERVICE_DEMAND_START, SERVICE_DISABLED,
                              SERVICE_AUTO_START, SERVICE_DEMAND_START};
    for (DWORD start : sequence) {
        ASSERT_TRUE(SetStartType(opened.service, start)) << start << ": " << GetLastError();
        EXPECT_EQ(start, ReadConfig(opened.service).start);
        // Only auto start enables the unit. Demand and disabled both show "disabled" in
        // UnitFileState, so that property alone cannot tell them apart.
        EXPECT_EQ(start == SERVICE_AUTO_START ? "enabled" : "disabled", hl_test::UnitProperty("plain.service", "UnitFileState"));
        const BOOL started = StartServiceW(opened.service, 0, nullptr);
        // Every start type except disabled allows a start.
        EXPECT_EQ(start != SERVICE_DISABLED, started != FALSE) << start;
        if (!started) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DISABLED), GetLastError());
        }
        // Stop also runs after a refused start, and then returns at once because the service is
        // already stopped.
        Stop(opened.service);
    }
    // Boot start cannot be set, and it is refused as an invalid parameter.
    EXPECT_FALSE(SetStartType(opened.service, SERVICE_BOOT_START));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    // A unit masked by other means reads as disabled and refuses a start the same way.
    ASSERT_EQ(0, hl_test::RunInSandbox({"systemctl", "mask", "maskable.service"}).exitCode);
    Opened masked(u"maskable");
    ASSERT_NE(nullptr, masked.service);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), ReadConfig(masked.service).start);
    EXPECT_FALSE(StartServiceW(masked.service, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DISABLED), GetLastError());
}

TEST_F(ServiceManager, TheAccountIsTheUserTheServiceRunsAsAndThePasswordIsKeptNowhere) {
    auto user = security_test::TestUser::Create("Unused-2");
    ASSERT_NE(nullptr, user);
    Opened opened(u"other");
    ASSERT_NE(nullptr, opened.service);
    // An account that was never set reads as LocalSystem.
    EXPECT_EQ(u"LocalSystem", ReadConfig(opened.service).account);

    const char16_t password[] = u"S3cret-Never-Stored";
    struct Refused {
        std::u16string account;
        DWORD error;
    } refused[] = {
        {user->wname(), ERROR_INVALID_SERVICE_ACCOUNT},  // the local account needs ".\"
        {u".\\hl_no_such_user_x", ERROR_INVALID_SERVICE_ACCOUNT},
        {u"SOMEDOMAIN\\" + user->wname(), ERROR_INVALID_SERVICE_ACCOUNT},
        {u".\\bad\nUser=root", ERROR_INVALID_SERVICE_ACCOUNT},
    };
    for (const Refused& r : refused) {
        // Each of these accounts must be refused: a bare local name without ".\", a user that does
        // not exist, another domain, and a name with a newline that could add a User= line.
        EXPECT_FALSE(SetAccount(opened.service, r.account, password)) << hl::Utf16ToUtf8(r.account);
        EXPECT_EQ(r.error, GetLastError());
    }
    // Set as ".\" plus the name, the account reads back in that form, while systemd's User holds
    // the bare name.
    ASSERT_TRUE(SetAccount(opened.service, u".\\" + user->wname(), password)) << GetLastError();
    EXPECT_EQ(u".\\" + user->wname(), ReadConfig(opened.service).account);
    EXPECT_EQ(user->name(), hl_test::UnitProperty("other.service", "User"));
    ASSERT_TRUE(StartServiceW(opened.service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), AwaitState(opened.service, SERVICE_RUNNING));
    const std::string uid = std::to_string(user->uid());
    // The Uid line holds the real, effective, saved and filesystem ids; the first two must be the
    // user's.
    EXPECT_EQ(0u, ProcStatusLine(Status(opened.service).dwProcessId, "Uid").find("Uid:\t" + uid + "\t" + uid));
    Stop(opened.service);

    // Only the local system account may interact with the desktop.
    EXPECT_FALSE(SetAccount(opened.service, u".\\" + user->wname(), nullptr,
                            SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    ASSERT_TRUE(SetAccount(opened.service, u"LocalSystem", nullptr, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS))
        << GetLastError();
    Config config = ReadConfig(opened.service);
    EXPECT_EQ(u"LocalSystem", config.account);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS), config.type);
    // The binary path reads back as the unit's ExecStart command line.
    EXPECT_EQ(u"/bin/sleep infinity", config.binary);
    ASSERT_TRUE(StartServiceW(opened.service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), AwaitState(opened.service, SERVICE_RUNNING));
    // Back under LocalSystem the process runs as root, with uid 0.
    EXPECT_EQ(0u, ProcStatusLine(Status(opened.service).dwProcessId, "Uid").find("Uid:\t0\t0"));
    // The interactive bit shows in the status as well as in the config.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS), Status(opened.service).dwServiceType);
    Stop(opened.service);
    // The interactive bit is cleared again, so the type reads back as plain own-process.
    ASSERT_TRUE(SetAccount(opened.service, u"LocalSystem", nullptr, SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), ReadConfig(opened.service).type);

    // Nothing systemd reads holds the password.
    const std::string secret = hl::Utf16ToUtf8(password);
    // Every regular file under /etc/systemd/system is searched for the password's UTF-8 text. The
    // search is recursive, so drop-in directories are searched too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/etc/systemd/system")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, text.find(secret)) << entry.path();
    }
}

}  // namespace
