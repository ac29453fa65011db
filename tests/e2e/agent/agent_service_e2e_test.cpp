// The agent as the QamHubClient service in the tests' private systemd, each case in a fresh root with
// the shipped unit running this build's `hearthline agent`: tasks submitted and read back as `run`
// prints them, 200 tasks at once that leave nothing behind, a task that restarts the agent's own
// service, a power restart finished after a simulated reboot, and a kill -9 in the middle of tasks.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_service.h"
#include "hl/strings.h"
#include "result_json.h"
#include "run_results.h"
#include "test_root.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_e2e;
using hl_test::ResultNames;
using hl_test::ResultValue;

// Created at static initialization, so it exists before any case's SetUp runs.
static auto* const sandbox = hl_test::UseSystemdSandbox({});

// Tasks the agent runs at once in every case: fewer than the default, so the setting is seen to hold.
constexpr DWORD kMaxConcurrentTasks = 3;
// SetUp writes this boot id before the agent starts; the power case later writes another id so the
// agent sees a new boot.
constexpr char kFirstBoot[] = "aaaaaaaa-0000-0000-0000-000000000001";
// Used with regex_match, so the whole string must be lowercase hex in 8-4-4-4-12 groups; braces,
// capitals or a trailing line end all fail.
const std::regex kTaskId("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Writes one DWORD under the queue's key, creating the key when it is missing. A failed ASSERT
// here returns only from this helper, so SetUp goes on and the mismatch shows in later checks.
void SetQueueSetting(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Queue", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

// Reads a string value of at most 4096 UTF-16 units and gives "(none)" when the key or value is
// missing or the read fails. A value longer than the buffer fails with ERROR_MORE_DATA and also
// reads as "(none)".
std::string RegistryText(const char16_t* path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "(none)";
    // The buffer is zero-filled so c_str() stops at the value's own terminator rather than running
    // past the data written.
    std::u16string text(4096, u'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(char16_t));
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? hl::Utf16ToUtf8(text.c_str()) : "(none)";
}

// A reboot as the layer sees it: another boot id below the root.
void Reboot(const std::string& bootId) {
    // A fresh root has no proc tree, so the parent folders are made first; the file is overwritten
    // on each call.
    const std::string path = hl_test::RootPath("proc/sys/kernel/random/boot_id");
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << bootId << "\n";
}

// Script tasks keep their folders here; the cases expect it to be empty once the tasks are over.
std::string TempExecutables() { return hl_test::RootPath("var/lib/Tollan/Tollan Agent/TempExecutables"); }

// A missing folder counts as empty, and the error_code overloads keep a failed check from
// throwing.
bool FolderEmpty(const std::string& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

// Counts only '\n', so a last line without a line end is not counted; each run of a script in the
// kill case appends one full line.
size_t LineCount(const std::string& path) {
    const std::string text = hl_test::ReadFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How many records of the agent's process begin with the text.
size_t Records(const std::vector<LogEvent>& log, pid_t agent, const std::string& start) {
    // at() throws std::out_of_range for a record without a pid or source attribute, which fails
    // the case. rfind(start, 0) == 0 is a prefix test.
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const LogEvent& e) {
        return e.attributes.at("pid") == std::to_string(agent) && e.attributes.at("source") == "QamHubClient" &&
               e.text.rfind(start, 0) == 0;
    }));
}

// Each case starts from a registered root with the boot id, full log severity and a queue limit of
// 3 already written, and only then starts the unit, so all of them are in place at the agent's
// first start.
class AgentService : public ::testing::Test {
protected:
    void SetUp() override {
        HL_REQUIRE_SYSTEMD_SANDBOX();
        ASSERT_EQ(0, Hearthline({"register"}).exitCode);
        Reboot(kFirstBoot);
        // Every record the agent can write, so the log is busy while tasks run at once.
        ASSERT_EQ(ERROR_SUCCESS, hl_test::SetLogSeverity(0xFF));
        SetQueueSetting(u"MaxConcurrentTasks", kMaxConcurrentTasks);
        ASSERT_EQ("", InstallUnit());
        StartAgent();
    }

    void TearDown() override {
        // Matches the skip in SetUp: without the sandbox there is no unit to stop.
        if (!hl_test::SystemdSandboxUnavailable().empty()) return;
        Systemctl({"stop", kUnit});
        // What a stop leaves by design (KillMode=process), such as scripts a killed agent left
        // running, goes with the case that started it.
        if (!m_group.empty()) {
            // The ControlGroup property is a path under the cgroup mount, so joining it to
            // /sys/fs/cgroup names the group's process list.
            const std::string procs = "/sys/fs/cgroup" + m_group + "/cgroup.procs";
            EXPECT_TRUE(Eventually([&] {
                std::istringstream left(hl_test::ReadFile(procs));
                bool none = true;
                // Each pass kills every pid it reads, and the loop's increment clears none after
                // each pid. For example, if pids 10 and 11 are listed, none ends false and both
                // are killed; the next pass reads an empty list and returns true.
                for (pid_t pid; left >> pid; none = false) kill(pid, SIGKILL);
                return none;
            }));
        }
        // Clears the failed state a killed agent leaves, so the next case can start the unit
        // afresh.
        Systemctl({"reset-failed", kUnit});
    }

    void StartAgent() {
        const hl_test::CommandOutput started = Systemctl({"start", kUnit});
        // The group is read before the start is asserted, so TearDown can still clean up when the
        // start fails and the ASSERT returns early.
        m_group = Property("ControlGroup");
        ASSERT_EQ(0, started.exitCode) << started.out << Status() << hl_test::ReadFile(AgentOutputFile());
        ASSERT_EQ("active", Property("ActiveState")) << Status() << hl_test::ReadFile(AgentOutputFile());
    }

    static std::string Status() { return Systemctl({"status", "--no-pager", "--full", kUnit}).out; }

    static std::string WriteTask(const std::string& name, const std::string& text) {
        return hl_test::WriteRootFile(name, text);
    }

    // The result of a finished task; the test fails when it did not finish in time.
    static hl_test::ProgramRun Finished(const std::string& id) {
        hl_test::ProgramRun result = WaitForResult(id);
        EXPECT_NE(3, result.exitCode) << id << " did not finish: " << result.err << Status();
        return result;
    }

    // Stays empty until StartAgent runs; TearDown then skips the process cleanup.
    std::string m_group;
};

TEST_F(AgentService, SubmittedTasksRunAndTheirResultsReadAsRunPrintsThem) {
    // The shipped unit must keep Type=notify, so the start waits for the agent to report ready.
    EXPECT_EQ("notify", Property("Type"));
    const pid_t agent = MainPid();
    ASSERT_GT(agent, 0);

    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string state;
    };
    const std::string stdinTask = WriteTask("stdin-task.xml", ScriptTask("echo from standard input"));
    // The scripts sit inside XML, so "&gt;&amp;2" reaches the shell as ">&2", and stderr is
    // collected as well.
    const std::vector<Case> cases = {
        {WriteTask("hello.xml", ScriptTask("echo hello; echo to error &gt;&amp;2")), {}, "done"},
        {WriteTask("exits-3.xml", ScriptTask("exit 3")), {}, "failed"},
        {WriteTask("guid.xml", ScriptTask("echo guid")), {"--handler", "script", "--task-guid", "{0A1B2C3D-0000-4000-8000-00000000000F}"}, "done"},
        {WriteTask("service.xml", "<serviceControlTask serviceName='nosuchservice' operation='Start'/>"), {"--handler", "service"}, "failed"},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string id = Submit(c.file, c.options);
        EXPECT_TRUE(std::regex_match(id, kTaskId)) << "'" << id << "'";
        ids.push_back(id);
    }
    // Standard input is a task file too.
    const hl_test::ProgramRun fromStdin = Hearthline({"submit", "-"}, stdinTask);
    ASSERT_EQ(0, fromStdin.exitCode) << fromStdin.err;
    const std::string stdinId = fromStdin.out.substr(0, fromStdin.out.find('\n'));
    EXPECT_TRUE(std::regex_match(stdinId, kTaskId)) << fromStdin.out;
    // The submit prints the id and exactly one line end, nothing else.
    EXPECT_EQ(stdinId + "\n", fromStdin.out);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        const hl_test::ProgramRun result = Finished(ids[i]);
        // The same file and options are run directly with `run --json`; the queued result must
        // match its output and exit code byte for byte.
        std::vector<std::string> args{"run", "--json"};
        args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
        args.push_back(cases[i].file);
        const hl_test::ProgramRun run = Hearthline(args);
        EXPECT_EQ(run.out, result.out) << result.err;
        EXPECT_EQ(run.exitCode, result.exitCode) << result.err;
    }
    const hl_test::ProgramRun stdinResult = Finished(stdinId);
    EXPECT_EQ("from standard input\n", ResultValue(stdinResult.out, "ScriptOutput")) << stdinResult.out;

    // The queue lists tasks in submission order, so the stdin task comes last and its name is "-".
    const std::vector<QueueEntry> queue = Queue();
    ASSERT_EQ(cases.size() + 1, queue.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ids[i], queue[i].id);
        EXPECT_EQ(cases[i].state, queue[i].state) << cases[i].file;
        EXPECT_EQ(fs::path(cases[i].file).filename().string(), queue[i].name);
    }
    EXPECT_EQ("script", queue[2].handler);
    EXPECT_EQ("service", queue[3].handler);
    EXPECT_EQ(stdinId, queue.back().id);
    EXPECT_EQ("-", queue.back().name);
    EXPECT_EQ("done", queue.back().state);

    // A handler of no known name is refused as `run` refuses it, and nothing is queued.
    const hl_test::ProgramRun refused = Hearthline({"submit", "--handler", "nosuchhandler", cases[0].file});
    // The refusal writes nothing to standard output, and the queue size below proves nothing was
    // added.
    EXPECT_EQ(64, refused.exitCode) << refused.out << refused.err;
    EXPECT_EQ("", refused.out);
    EXPECT_EQ(queue.size(), Queue().size());

    const hl_test::ProgramRun unknown = Hearthline({"result", "00000000-0000-4000-8000-000000000000", "--wait"});
    EXPECT_EQ(4, unknown.exitCode);
    EXPECT_EQ("hearthline: no task 00000000-0000-4000-8000-000000000000\n", unknown.err);

    // The service manager shows what the agent said it does.
    const std::string status = Property("StatusText");
    EXPECT_FALSE(status.empty());
    // The agent's status text must appear quoted in systemctl status, just as the service manager
    // shows it.
    EXPECT_NE(std::string::npos, Status().find("Status: \"" + status + "\"")) << Status();
    EXPECT_EQ(agent, MainPid()) << "the same agent served every task";
}

TEST_F(AgentService, TwoHundredScriptTasksAtOnceFinishAndLeaveNothingBehind) {
    // One task first, so whatever the agent opens once and keeps is open before the count.
    const hl_test::ProgramRun first = Finished(Submit(WriteTask("first.xml", ScriptTask("echo first"))));
    ASSERT_EQ(0, first.exitCode) << first.out << first.err;
    const pid_t agent = MainPid();
    ASSERT_GT(agent, 0);
    const int descriptorsBefore = DescriptorCount(agent);
    ASSERT_GT(descriptorsBefore, 0);

    constexpr int kTasks = 200;
    std::vector<std::string> files;
    for (int i = 0; i < kTasks; ++i)
        files.push_back(WriteTask("task-" + std::to_string(i) + ".xml", ScriptTask("echo task " + std::to_string(i))));
    const std::vector<std::string> ids = SubmitAtOnce(files);
    // A set of 200 proves the ids are distinct; two failed submits would both be "" and shrink the
    // set.
    ASSERT_EQ(static_cast<size_t>(kTasks), std::set<std::string>(ids.begin(), ids.end()).size()) << "distinct ids";

    int correct = 0;
    for (int i = 0; i < kTasks; ++i) {
        const hl_test::ProgramRun result = Finished(ids[i]);
        // Every later wait would also time out, so the loop stops instead of waiting 60 seconds
        // per task.
        if (result.exitCode == 3) break;  // the agent has stopped serving: the rest would wait as long
        const bool right = result.exitCode == 0 && ResultValue(result.out, "@Success") == "true" &&
                           ResultValue(result.out, "ScriptOutput") == "task " + std::to_string(i) + "\n";
        EXPECT_TRUE(right) << "task " << i << ": " << result.exitCode << " " << result.out << result.err;
        correct += right;
    }
    EXPECT_EQ(kTasks, correct);
    const std::map<std::string, std::string> states = QueueStates();
    // The queue also holds the first task, so 200 + 1 = 201 entries.
    EXPECT_EQ(static_cast<size_t>(kTasks + 1), states.size());
    for (const std::string& id : ids) EXPECT_EQ("done", states.at(id)) << id;

    EXPECT_TRUE(Eventually([] { return FolderEmpty(TempExecutables()); }))
        << "script folders left in " << TempExecutables();
    // Equality with {agent} means no job group or script process outlived its task.
    EXPECT_TRUE(Eventually([&] { return UnitProcesses() == std::vector<pid_t>{agent}; }))
        << "processes in the unit besides the agent: " << ::testing::PrintToString(UnitProcesses());
    EXPECT_TRUE(Eventually([&] { return DescriptorCount(agent) == descriptorsBefore; }))
        << descriptorsBefore << " descriptors before, " << DescriptorCount(agent) << " after";
    EXPECT_EQ(agent, MainPid());

    // Each task's life in the agent log once: claimed, started, finished as done.
    const std::vector<LogEvent> log = AgentLog();
    for (const std::string& id : ids) {
        const std::string task = "Task " + id;
        EXPECT_EQ(1u, Records(log, agent, task + " claimed")) << id;
        EXPECT_EQ(1u, Records(log, agent, task + " started (handler script, file task-")) << id;
        // Only records from this agent's pid count, and each task must log each step exactly once,
        // with no repeats and none missing.
        EXPECT_EQ(1u, Records(log, agent, task + " finished: done (HRESULT 0x00000000)")) << id;
    }
}

TEST_F(AgentService, ATaskThatRestartsTheAgentsServiceReportsRunningAndTheAgentServesOn) {
    // systemd gives each start of the unit a new invocation id, so a changed id proves the agent
    // was restarted.
    const std::string before = Property("InvocationID");
    ASSERT_FALSE(before.empty());
    const std::string id = Submit(WriteTask("restart.xml", "<serviceControlTask serviceName='QamHubClient' operation='Restart'/>"),
                                  {"--handler", "service"});
    const hl_test::ProgramRun result = Finished(id);
    EXPECT_EQ("4", ResultValue(result.out, "ServiceState")) << result.out << result.err;
    EXPECT_EQ("true", ResultValue(result.out, "@Success"));
    EXPECT_EQ("0", ResultValue(result.out, "@ReturnValue"));
    EXPECT_EQ(0, result.exitCode);

    EXPECT_TRUE(Eventually([&] {
        const std::string now = Property("InvocationID");
        return !now.empty() && now != before && Property("ActiveState") == "active";
    })) << Status();
    const hl_test::ProgramRun after = Finished(Submit(WriteTask("after.xml", ScriptTask("echo served"))));
    EXPECT_EQ(0, after.exitCode) << after.out << after.err;
    EXPECT_EQ("served\n", ResultValue(after.out, "ScriptOutput"));
    // operator[] on the returned map yields "" for a missing id, which fails with the message too.
    EXPECT_EQ("done", QueueStates()[id]) << "the restart task stays done, not run again";
    // The restart script removed its own folder.
    EXPECT_TRUE(Eventually([] { return FolderEmpty(TempExecutables()); }));
}

TEST_F(AgentService, APowerRestartFinishesAfterTheRebootWithoutBeingSubmittedAgain) {
    const std::string id = Submit(WriteTask("restart.xml", "<shutdown type='Restart'/>"),
                                  {"--handler", "power", "--task-guid", "{6B1D4F0A-3C2E-4D5F-8A9B-0C1D2E3F4A5B}"});
    // The first run's result is there to read, but the task is not finished.
    const hl_test::ProgramRun pending = WaitForResult(id);
    // A task waiting for a reboot is not finished, so waiting ends with the not-finished exit code
    // and the pending message, while its first result can already be read.
    EXPECT_EQ(3, pending.exitCode);
    EXPECT_EQ("hearthline: task " + id + " is pending-reboot\n", pending.err);
    EXPECT_EQ("REBOOT", ResultValue(pending.out, "@InProgress")) << pending.out;
    EXPECT_EQ("true", ResultValue(pending.out, "@Success"));
    EXPECT_EQ("pending-reboot", QueueStates()[id]);
    // The first run asked the power service for the restart.
    EXPECT_NE("(none)", RegistryText(u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\Power Service", u"Request"));

    Reboot("aaaaaaaa-0000-0000-0000-000000000002");
    // The unit restarts only after the new boot id is written, so the starting agent sees a
    // changed boot and completes the task.
    const hl_test::CommandOutput restarted = Systemctl({"restart", kUnit});
    ASSERT_EQ(0, restarted.exitCode) << restarted.out << Status();
    const hl_test::ProgramRun final = Finished(id);
    EXPECT_EQ(0, final.exitCode) << final.out << final.err;
    // Only these two result names may appear, in this order.
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), ResultNames(final.out)) << final.out;
    EXPECT_EQ("true", ResultValue(final.out, "@Success"));
    EXPECT_EQ("1", ResultValue(final.out, "@ReturnValue"));
    const std::vector<QueueEntry> queue = Queue();
    ASSERT_EQ(1u, queue.size()) << "nobody submitted it again";
    EXPECT_EQ("done", queue[0].state);
    EXPECT_EQ("power", queue[0].handler);
    size_t succeeded = 0;
    for (const LogEvent& event : AgentLog())
        succeeded += event.text.find("Shutdown Task Handler: Power action initiated at ") != std::string::npos &&
                     event.text.find(" succeeded") != std::string::npos;
    EXPECT_EQ(1u, succeeded) << "the second run of the same task found the restart done";
}

TEST_F(AgentService, AKilledAgentLosesNoTaskAndRunsNoneTwice) {
    // Each task counts its runs in a file of its own and then waits for the gate, so the first
    // tasks are surely running when the agent is killed.
    constexpr int kTasks = 7;
    const std::string runs = hl_test::RootPath("runs"), gate = hl_test::RootPath("gate");
    fs::create_directory(runs);
    // Each run appends a line to runs/<i> and then polls for the gate file every 0.05 s;
    // "&gt;&gt;" reaches the shell as ">>".
    auto task = [&](int i) {
        return WriteTask("task-" + std::to_string(i) + ".xml",
                         ScriptTask("echo run &gt;&gt; '" + runs + "/" + std::to_string(i) + "'; while [ ! -e '" + gate +
                                    "' ]; do sleep 0.05; done; echo finished " + std::to_string(i)));
    };
    std::vector<std::string> ids;
    for (int i = 0; i < kTasks; ++i) ids.push_back(Submit(task(i)));
    // Exactly 3 run files means the queue limit's worth of tasks have started; the rest cannot
    // start while these wait on the gate.
    ASSERT_TRUE(Eventually([&] { return std::distance(fs::directory_iterator(runs), fs::directory_iterator()) ==
                                        static_cast<long>(kMaxConcurrentTasks); }))
        << Status();
    std::map<std::string, std::string> before = QueueStates();
    std::set<std::string> running;
    for (const auto& [id, state] : before)
        if (state == "running") running.insert(id);
    EXPECT_EQ(static_cast<size_t>(kMaxConcurrentTasks), running.size());

    const pid_t agent = MainPid();
    // Only the main process gets SIGKILL, so the interrupted scripts keep running in the group
    // until the gate opens or TearDown kills them.
    const hl_test::CommandOutput killed = Systemctl({"kill", "--kill-whom=main", "--signal=KILL", kUnit});
    ASSERT_EQ(0, killed.exitCode) << killed.out;
    ASSERT_TRUE(Eventually([] { return Property("ActiveState") != "active"; })) << Status();
    // The queue takes tasks while the agent is down.
    ids.push_back(Submit(task(kTasks)));
    StartAgent();
    EXPECT_NE(agent, MainPid());
    // The gate opens only after the new agent is up, so the queued tasks finish under it.
    std::ofstream(gate) << "open\n";

    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("task " + std::to_string(i));
        const hl_test::ProgramRun result = Finished(ids[i]);
        if (result.exitCode == 3) break;
        if (running.count(ids[i])) {
            // An interrupted task reads as failed with exit 1 and exactly this JSON, even though
            // its script may still finish later.
            EXPECT_EQ(1, result.exitCode) << result.err;
            EXPECT_EQ("{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@Success\", \"type\": \"System.Boolean\", "
                      "\"value\": false}, {\"name\": \"@ExceptionType\", \"type\": \"System.String\", \"value\": "
                      "\"TaskInterruptedException\"}, {\"name\": \"@Exception\", \"type\": \"System.String\", \"value\": "
                      "\"The agent stopped while the task was running; the task was not run again.\"}]}\n",
                      result.out);
        } else {
            EXPECT_EQ(0, result.exitCode) << result.out << result.err;
            EXPECT_EQ("finished " + std::to_string(i) + "\n", ResultValue(result.out, "ScriptOutput")) << result.out;
        }
    }
    const std::map<std::string, std::string> after = QueueStates();
    EXPECT_EQ(ids.size(), after.size());
    for (const std::string& id : ids) EXPECT_EQ(running.count(id) ? "failed" : "done", after.at(id)) << id;
    // Every task ran exactly once: the interrupted ones before the kill, the others after.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(1u, LineCount(runs + "/" + std::to_string(i))) << "runs of task " << i;
    const std::vector<LogEvent> log = AgentLog();
    for (const std::string& id : running)
        EXPECT_EQ(1u, Records(log, MainPid(), "Task " + id + " was running when the agent stopped; it is reported failed and not run again"))
            << id;
}

}  // namespace
