// Service control tasks run by `hearthline run --json --handler service` against the tests' private
// systemd: the operations and their target states, names, starts that fail or hang, start-up types,
// accounts, failures, and the agent's own restart from inside its unit.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "systemd_sandbox.h"
#include "test_root.h"
#include "test_user.h"

namespace {

namespace fs = std::filesystem;
using Outcome = hl_test::ProgramRun;

// Stays active by sleeping forever. Only this unit has an [Install] section, so the start-up type
// cases have something to enable: enabling it adds it to hl-sandbox.target's wants.
constexpr char kLongRunning[] = "[Unit]\nDefaultDependencies=no\n[Service]\nType=exec\nExecStart=/bin/sleep infinity\n"
                                "[Install]\nWantedBy=hl-sandbox.target\n";

// Each unit covers a different case. described.service has a Description that can be matched as a
// display name. failing.service is a oneshot that exits 3 after two seconds, so its start fails on
// its own. pending.service is a oneshot with no start timeout and a command that never ends, so it
// stays activating.
static auto* const sandbox = hl_test::UseSystemdSandbox({
    {"plain.service", kLongRunning},
    {"described.service", "[Unit]\nDescription=Hearthline Described Service\nDefaultDependencies=no\n"
                          "[Service]\nType=exec\nExecStart=/bin/sleep infinity\n"},
    {"failing.service", "[Unit]\nDefaultDependencies=no\n[Service]\nType=oneshot\nExecStart=/bin/sh -c 'sleep 2; exit 3'\n"},
    {"pending.service", "[Unit]\nDefaultDependencies=no\n[Service]\nType=oneshot\nTimeoutStartSec=infinity\n"
                        "ExecStart=/bin/sleep infinity\n"},
});

Outcome Hearthline(const std::vector<std::string>& args) { return hl_test::RunProgram(HEARTHLINE_PROGRAM, args); }

// The attributes go in verbatim, so callers quote each value with single quotes.
std::string Task(const std::string& attributes) { return "<serviceControlTask " + attributes + "/>"; }

Outcome RunTask(const std::string& task) {
    return Hearthline({"run", "--json", "--handler", "service", hl_test::WriteRootFile("task.xml", task)});
}

// The JSON text of the value written under `name`; "(none)" when it was not written.
std::string Value(const std::string& json, const std::string& name) {
    // Finds the record that opens with this name, then the first "value": after it; 9 is the
    // length of `"value": `. For `{"name": "ServiceState", "type": "x", "value": 4}` the value is
    // unquoted, so the text up to the next '}' gives "4". A quoted value is returned without its
    // quotes.
    size_t at = json.find("{\"name\": \"" + name + "\", ");
    if (at == std::string::npos) return "(none)";
    at = json.find("\"value\": ", at) + 9;
    if (json[at] != '"') return json.substr(at, json.find('}', at) - at);
    return json.substr(at + 1, json.find('"', at + 1) - at - 1);
}

// Writes each ASCII character as UTF-16LE (the character, then a zero byte) and Base64-encodes the
// bytes. For example, "ab" becomes bytes 61 00 62 00, which encode to "YQBiAA==".
std::string Base64Utf16(const std::string& ascii) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (char c : ascii) bytes += c, bytes += '\0';
    std::string out;
    // Takes three bytes at a time into a 24-bit number; missing trailing bytes count as zero.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        // A group with only one or two real bytes ends in "=" padding instead of digits made from
        // the zero fill.
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

std::string Property(const std::string& unit, const std::string& name) { return hl_test::UnitProperty(unit, name); }

class ServiceTask : public ::testing::Test {
protected:
    // Registers the agent in the test's root before each test, once the systemd sandbox is known
    // to be available.
    void SetUp() override {
        HL_REQUIRE_SYSTEMD_SANDBOX();
        ASSERT_EQ(0, Hearthline({"register"}).exitCode);
    }
    // A state counts as reached only with success true and return value 0.
    static void ExpectReached(const Outcome& run, const std::string& state) {
        EXPECT_EQ(state, Value(run.out, "ServiceState")) << run.out << run.err;
        EXPECT_EQ("true", Value(run.out, "@Success")) << run.out;
        EXPECT_EQ("0", Value(run.out, "@ReturnValue")) << run.out;
    }
};

// The cases run in order on the same running unit, each starting from the state the one before
// left. The trailing lowercase "start" checks that operation names match regardless of case.
TEST_F(ServiceTask, EachOperationReachesItsTargetState) {
    struct Case {
        const char* operation;
        const char* state;
        const char* active;
        const char* freezer;
    } cases[] = {
        {"Start", "4", "active", "running"},   {"Pause", "7", "active", "frozen"}, {"Resume", "4", "active", "running"},
        {"Restart", "4", "active", "running"}, {"Stop", "1", "inactive", "running"}, {"start", "4", "active", "running"},
    };
    std::string invocation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ExpectReached(RunTask(Task("serviceName='plain' operation='" + std::string(c.operation) + "'")), c.state);
        EXPECT_EQ(c.active, Property("plain.service", "ActiveState"));
        EXPECT_EQ(c.freezer, Property("plain.service", "FreezerState"));
        const std::string now = Property("plain.service", "InvocationID");
        // Only a restart must change the run. invocation carries the previous case's ID, and it is
        // empty for the first case.
        if (std::string(c.operation) == "Restart") {
            EXPECT_NE(invocation, now) << "a new run of the service";
        }
        invocation = now;
    }
    // A running service gets no start request: the same run goes on.
    ExpectReached(RunTask(Task("serviceName='plain' operation='Start'")), "4");
    // Compared with the ID left by the lowercase "start" case, so a second start on a running
    // service must not begin a new run.
    EXPECT_EQ(invocation, Property("plain.service", "InvocationID"));
    // An operation of no known name reads the state only.
    ExpectReached(RunTask(Task("serviceName='plain' operation='Query'")), "4");
    // Nothing to do: state 0 and no success.
    Outcome nothing = RunTask(Task("serviceName='plain' operation='NoAction'"));
    // NoAction reports state 0 and success false, but still return value 0.
    EXPECT_EQ("0", Value(nothing.out, "ServiceState")) << nothing.out;
    EXPECT_EQ("false", Value(nothing.out, "@Success"));
    EXPECT_EQ("0", Value(nothing.out, "@ReturnValue"));
}

// The first task matches the unit's Description. The second matches the unit name in another case:
// 'DESCRIBED' still opens described.service.
TEST_F(ServiceTask, DisplayNamesAndNamesInAnotherCaseOpenTheService) {
    ExpectReached(RunTask(Task("serviceName='Hearthline Described Service' operation='Start'")), "4");
    EXPECT_EQ("active", Property("described.service", "ActiveState"));
    ExpectReached(RunTask(Task("serviceName='DESCRIBED' operation='Stop'")), "1");
    EXPECT_EQ("inactive", Property("described.service", "ActiveState"));
}

TEST_F(ServiceTask, AFailedStartEndsAtOnceAndAHangingOneAtTheDeadline) {
    // The unit exits 3, so the start ends with state 1, return value 1 and the unit failed,
    // without waiting for any deadline.
    Outcome failed = RunTask(Task("serviceName='failing' operation='Start'"));
    EXPECT_EQ("1", Value(failed.out, "ServiceState")) << failed.out << failed.err;
    EXPECT_EQ("false", Value(failed.out, "@Success"));
    EXPECT_EQ("1", Value(failed.out, "@ReturnValue"));
    EXPECT_EQ("failed", Property("failing.service", "ActiveState"));

    // The start never finishes. The handler gives up with state 2 and return value 2 but no
    // exception, and leaves the unit still activating.
    Outcome pending = RunTask(Task("serviceName='pending' operation='Start'"));
    EXPECT_EQ("2", Value(pending.out, "ServiceState")) << pending.out << pending.err;
    EXPECT_EQ("false", Value(pending.out, "@Success"));
    EXPECT_EQ("2", Value(pending.out, "@ReturnValue"));
    EXPECT_EQ("(none)", Value(pending.out, "@ExceptionType"));
    EXPECT_EQ("activating", Property("pending.service", "ActiveState"));
}

TEST_F(ServiceTask, StartupTypesAndADisabledServiceThatCannotStart) {
    struct Case {
        const char* startupType;
        const char* fileState;
        const char* refuses;
    } cases[] = {
        {"Automatic", "enabled", "no"}, {"Manual", "disabled", "no"}, {"Off", "disabled", "yes"},
        {"NoChange", "disabled", "yes"}, {"automatic", "enabled", "no"},
    };
    // These cases also run in sequence. NoChange expects success false and finds whatever Off left
    // behind: disabled, with manual starts refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startupType);
        Outcome run = RunTask(Task("serviceName='plain' startupType='" + std::string(c.startupType) + "'"));
        EXPECT_EQ(std::string(c.startupType) == "NoChange" ? "false" : "true", Value(run.out, "@Success")) << run.out;
        EXPECT_EQ(c.fileState, Property("plain.service", "UnitFileState"));
        EXPECT_EQ(c.refuses, Property("plain.service", "RefuseManualStart"));
    }
    // The start-up change succeeds, so success is true. The start that follows is refused with
    // 1058, and no ServiceState is written.
    Outcome disabled = RunTask(Task("serviceName='plain' startupType='Disabled' operation='Start'"));
    EXPECT_EQ("StartServiceException", Value(disabled.out, "@ExceptionType")) << disabled.out;
    EXPECT_EQ("1058", Value(disabled.out, "@ReturnValue"));
    EXPECT_EQ("true", Value(disabled.out, "@Success")) << "the start-up type was changed";
    EXPECT_EQ("(none)", Value(disabled.out, "ServiceState"));
    EXPECT_EQ("inactive", Property("plain.service", "ActiveState"));
}

TEST_F(ServiceTask, TheLogonAccountIsTheUserTheServiceRunsAs) {
    const std::string password = "Pw-Kept-Nowhere-7";
    auto user = security_test::TestUser::Create(password);
    ASSERT_NE(nullptr, user);
    // Both user name and password go through the UTF-16 Base64 encoding that the task attributes
    // expect.
    const std::string credentials = "logonUser='" + Base64Utf16(user->name()) + "' logonPassword='" + Base64Utf16(password) + "'";

    // The local system account wins over a user.
    ExpectReached(RunTask(Task("serviceName='plain' operation='Start' logonLSA='true' " + credentials)), "4");
    EXPECT_EQ("", Property("plain.service", "User"));
    // Only the first character of stat's output is compared. For uid 0 the output is "0" and a
    // newline.
    EXPECT_EQ("0", hl_test::RunInSandbox({"stat", "-c", "%u", "/proc/" + Property("plain.service", "MainPID")}).out.substr(0, 1));
    ExpectReached(RunTask(Task("serviceName='plain' operation='Stop'")), "1");

    ExpectReached(RunTask(Task("serviceName='plain' operation='Start' " + credentials)), "4");
    EXPECT_EQ(user->name(), Property("plain.service", "User"));
    EXPECT_EQ(std::to_string(user->uid()) + "\n",
              hl_test::RunInSandbox({"stat", "-c", "%u", "/proc/" + Property("plain.service", "MainPID")}).out);

    // No operation is given, so only the account change is attempted. An unknown user fails it
    // with 1057.
    Outcome unknown = RunTask(Task("serviceName='plain' logonUser='" + Base64Utf16("hl_nobody_such") + "' logonPassword='" +
                               Base64Utf16(password) + "'"));
    EXPECT_EQ("Zenvar.ServiceControlTask.UnknownException", Value(unknown.out, "@ExceptionType")) << unknown.out;
    EXPECT_NE(std::string::npos, Value(unknown.out, "@Exception").find("error: ChangeServiceConfig: invalid user, ")) << unknown.out;
    EXPECT_EQ("1057", Value(unknown.out, "@ReturnValue"));
    EXPECT_EQ("false", Value(unknown.out, "@Success"));

    // The password is in no file systemd reads, no log, no output.
    for (const char* folder : {"/etc/systemd/system", "/run/systemd"})
        EXPECT_NE(0, hl_test::RunInSandbox({"grep", "-r", "-q", password, folder}).exitCode) << folder;
    EXPECT_NE(0, hl_test::RunInSandbox({"grep", "-r", "-q", password, hl_test::CurrentRoot() + "/var"}).exitCode);
    EXPECT_EQ(std::string::npos, unknown.out.find(password));
    // Leaves plain stopped after running it as the test user.
    ExpectReached(RunTask(Task("serviceName='plain' operation='Stop'")), "1");
}

TEST_F(ServiceTask, FailuresAreReportedAsResultsOrAsRunsHresult) {
    struct Case {
        std::string task;
        const char* type;
        const char* code;
    } cases[] = {
        {Task("serviceName='nosuchservice' operation='Start'"), "OpenServiceException", "1060"},
        {"<other serviceName='plain' operation='Start'/>", "OpenServiceException", "1060"},
        {Task("serviceName='plain' operation='Pause'"), "ControlServiceException", "1062"},
    };
    for (const Case& c : cases) {
        Outcome run = RunTask(c.task);
        SCOPED_TRACE(c.task + "\n" + run.out + run.err);
        EXPECT_EQ(c.type, Value(run.out, "@ExceptionType"));
        EXPECT_EQ(c.code, Value(run.out, "@ReturnValue"));
        EXPECT_EQ("false", Value(run.out, "@Success"));
        EXPECT_EQ("(none)", Value(run.out, "ServiceState"));
    }
    // Credentials that cannot be decoded end Run with its HRESULT and no results.
    Outcome invalid = RunTask(Task("serviceName='plain' operation='Start' logonUser='" + Base64Utf16("root") +
                               "' logonPassword='@@not base64@@'"));
    // The whole output is this single line: Run's HRESULT and an empty results list.
    EXPECT_EQ("{\"hresult\": \"0x80070057\", \"results\": []}\n", invalid.out) << invalid.err;
}

// Waits up to a minute for a condition; true when it held.
template <typename Condition>
bool Eventually(Condition condition) {
    // 600 checks 100 ms apart make about one minute.
    for (int i = 0; i < 600; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(ServiceTask, TheAgentRestartsItsOwnServiceThroughAScriptThatOutlivesTheStop) {
    // The shipped unit, running the agent built here over the test's root; its start, stop and
    // cgroup settings are the shipped ones.
    std::string unit = hl_test::ReadFile(AGENT_UNIT_FILE);
    // The test depends on the shipped unit stopping only the main process and waiting for the
    // agent's readiness notice. If either setting changes, the test stops here.
    ASSERT_NE(std::string::npos, unit.find("KillMode=process"));
    ASSERT_NE(std::string::npos, unit.find("Type=notify"));
    const std::string root = hl_test::CurrentRoot();
    const size_t at = unit.find("ExecStart=");
    ASSERT_NE(std::string::npos, at);
    // Replaces the whole ExecStart line, up to but not including its newline, with the built agent
    // and an Environment line pointing it at the test's root.
    unit.replace(at, unit.find('\n', at) - at,
                 std::string("ExecStart=") + HEARTHLINE_PROGRAM + " agent\nEnvironment=HEARTHLINE_ROOT=" + root);
    // 7 is the length of "[Unit]\n". The added line keeps the sandboxed unit free of default
    // dependencies, like the other sandbox units.
    unit.replace(unit.find("[Unit]\n"), 7, "[Unit]\nDefaultDependencies=no\n");
    ASSERT_TRUE(hl_test::WriteSandboxUnit("QamHubClient.service", unit));
    // The lowercase name relies on case-insensitive name matching to find QamHubClient.service.
    const std::string taskFile = hl_test::WriteRootFile("agent-task.xml", Task("serviceName='qamhubclient' operation='Restart'"));
    hl_test::ProgramRun submitted = hl_test::RunProgram(HEARTHLINE_PROGRAM, {"submit", taskFile});
    ASSERT_EQ(0, submitted.exitCode) << submitted.err;
    // The task ID is the first line of submit's output.
    const std::string id = submitted.out.substr(0, submitted.out.find('\n'));

    // Starting the unit lets the agent pick up the queued task, which restarts the agent's own
    // service.
    ASSERT_EQ(0, hl_test::RunInSandbox({"systemctl", "start", "QamHubClient.service"}).exitCode);
    const std::string first = Property("QamHubClient.service", "InvocationID");
    ASSERT_FALSE(first.empty());
    // Waits up to 50 for the result, which must report the service running again.
    hl_test::ProgramRun result = hl_test::RunProgram(HEARTHLINE_PROGRAM, {"result", id, "--wait", "--timeout", "50"});
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ("4", Value(result.out, "ServiceState")) << result.out;
    EXPECT_EQ("true", Value(result.out, "@Success"));
    EXPECT_EQ("0", Value(result.out, "@ReturnValue"));

    // Down and up again as a new run, and the script's folder gone.
    const bool restarted = Eventually([&] {
        const std::string now = Property("QamHubClient.service", "InvocationID");
        return !now.empty() && now != first && Property("QamHubClient.service", "ActiveState") == "active";
    });
    EXPECT_TRUE(restarted) << hl_test::RunInSandbox({"systemctl", "status", "QamHubClient.service"}).out;
    const std::string scripts = root + "/var/lib/Tollan/Tollan Agent/TempExecutables";
    // The folder the restart script ran from must be removed or emptied once the restart is over.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(scripts) || fs::is_empty(scripts); }));
    // The task ran once: the agent that came back found it done.
    EXPECT_EQ(id + "\tdone\tservice\tagent-task.xml\n", hl_test::RunProgram(HEARTHLINE_PROGRAM, {"queue"}).out);
    hl_test::RunInSandbox({"systemctl", "stop", "QamHubClient.service"});
}

}  // namespace
