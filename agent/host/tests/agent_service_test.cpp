// `hearthline agent` as a real child process over the spool that `submit`, `result`, `queue` and
// `cancel` use, each case in a fresh machine-state root: round trip, order and the limit of tasks
// at once, cancels, a kill -9 in the middle of a task, the restart task's second run after a new
// boot id, SIGTERM, and a spool that another user could change.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "result_json.h"
#include "run_results.h"
#include "test_root.h"
#include "test_user.h"
#include "win32/registry.h"

// posix_spawn passes this environment on, so the agent child runs with the test's own environment.
extern char** environ;

namespace {

using hl_test::ProgramRun;
using hl_test::ResultValue;

// Standard input comes from /dev/null and the run is bounded by the 60000 given to RunProgram;
// exit code, output and error output come back in the ProgramRun.
ProgramRun Hearthline(const std::vector<std::string>& args) {
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, "/dev/null", 60000);
}

// `hearthline agent` running beside the test; killed at the end if the test has not stopped it.
class Agent {
public:
    // The start count is taken before the spawn, so Ready waits for a new "Agent started" record,
    // not one left by an earlier agent in the same test; a failed spawn leaves m_pid at -1, which
    // the destructor skips.
    Agent() : m_startsBefore(StartCount()) {
        const std::string out = hl_test::RootPath("agent.out"), err = hl_test::RootPath("agent.err");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        char* argv[] = {const_cast<char*>(HEARTHLINE_PROGRAM), const_cast<char*>("agent"), nullptr};
        if (posix_spawn(&m_pid, HEARTHLINE_PROGRAM, &files, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Agent() {
        if (m_pid > 0) {
            // SIGKILL and a blocking waitpid, so no agent outlives its test case or stays
            // unreaped.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits (a bounded time) until the agent serves the spool, as systemd's READY=1 tells a client.
    bool Ready() const {
        // 300 tries 100 ms apart, about 30 s.
        for (int i = 0; i < 300; ++i) {
            if (StartCount() > m_startsBefore) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Sends the signal and returns the exit status (128 + signal when it ended by one), or -1 when
    // it had not ended after a minute (it is then killed).
    int Signal(int signal) {
        kill(m_pid, signal);
        int status = 0;
        // 600 polls 100 ms apart, about a minute; an agent still alive keeps m_pid, so the
        // destructor kills it. A clean exit 0 gives 0, a SIGKILL gives 137.
        for (int i = 0; i < 600; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

private:
    static size_t StartCount() {
        const std::string log = hl_test::AgentLogText();
        size_t count = 0;
        // Counts every occurrence, searching again from one past each match.
        for (size_t at = log.find("Agent started: "); at != std::string::npos; at = log.find("Agent started: ", at + 1)) ++count;
        return count;
    }

    size_t m_startsBefore;
    pid_t m_pid = -1;
};

// Only &, < and > are replaced, since the script goes into element text; e.g. "a && b" becomes "a
// &amp;&amp; b".
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// A script task whose text is run by /bin/sh; the tests judge it by the script's exit status.
std::string ScriptTask(const std::string& script) {
    return "<script><scriptText>" + Escaped(script) + "</scriptText><scriptExtension>sh</scriptExtension>"
           "<scriptCommandLine>/bin/sh \"%s\"</scriptCommandLine></script>";
}

std::string Submit(const std::string& task, const std::string& file = "task.xml") {
    ProgramRun run = Hearthline({"submit", hl_test::WriteRootFile(file, task)});
    EXPECT_EQ(0, run.exitCode) << run.err;
    // submit prints the id on one line; the newline is cut so the id can be joined into paths and
    // expected text.
    std::string id = run.out;
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

ProgramRun Wait(const std::string& id) { return Hearthline({"result", id, "--wait", "--timeout", "50"}); }

// Waits (a bounded time) until the file exists.
bool Appears(const std::string& path) {
    // 300 tries 100 ms apart, about 30 s.
    for (int i = 0; i < 300; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The key and DWORD values are those ReadTaskQueueSettings reads, so an agent started afterwards
// uses them.
void SetQueueSetting(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Queue", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a script that exits 0 gives: @Success true and @ReturnValue 0, in that order.
constexpr char kScriptRan[] =
    "{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": true}, "
    "{\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": 0}]}\n";

class AgentService : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case registers first, so submit and agent find their setup, and sets the log
        // severity before anything is logged.
        ASSERT_EQ(0, Hearthline({"register"}).exitCode);
        ASSERT_EQ(ERROR_SUCCESS, hl_test::SetLogSeverity(0xFF));
    }
};

TEST_F(AgentService, ASubmittedTaskRunsInTheAgentAndItsResultIsWhatRunPrints) {
    const std::string id = Submit(ScriptTask("echo hi"), "hello.xml");
    // A GUID in text form is 36 characters: 8-4-4-4-12 hex digits with four hyphens.
    ASSERT_EQ(36u, id.size()) << id;
    ProgramRun queued = Hearthline({"result", id});
    // Exit 3 stands for a task with no final result yet: queued here, pending-reboot in a later
    // case.
    EXPECT_EQ(3, queued.exitCode);
    EXPECT_EQ("hearthline: task " + id + " is queued\n", queued.err);
    EXPECT_EQ(id + "\tqueued\tscript\thello.xml\n", Hearthline({"queue"}).out);

    Agent agent;
    ASSERT_TRUE(agent.Ready());
    // A second agent on the same spool exits 1 with the message below.
    ProgramRun second = Hearthline({"agent"});
    EXPECT_EQ(1, second.exitCode);
    EXPECT_EQ("hearthline agent: another agent serves the spool '" + hl_test::RootPath("var/spool/hearthline") + "'\n",
              second.err);
    ProgramRun done = Wait(id);
    EXPECT_EQ(0, done.exitCode) << done.err;
    EXPECT_EQ(kScriptRan, done.out);
    // result without --wait prints the same stored result once the task is done.
    EXPECT_EQ(done.out, Hearthline({"result", id}).out);
    EXPECT_EQ(id + "\tdone\tscript\thello.xml\n", Hearthline({"queue"}).out);
    // Submitted while the agent runs: picked up without anything else happening.
    const std::string failing = Submit(ScriptTask("exit 3"));
    ProgramRun failed = Wait(failing);
    // A script exiting 3 makes @Success false and @ReturnValue 3, and result exits 1 for it.
    EXPECT_EQ(1, failed.exitCode) << failed.err;
    EXPECT_EQ("false", ResultValue(failed.out, "@Success")) << failed.out;
    EXPECT_EQ("3", ResultValue(failed.out, "@ReturnValue"));
    // The task GUID given reaches the handler; an input with quotes, a backslash and non-ASCII text
    // keeps the task readable; standard input is named "-".
    ProgramRun fromStdin = hl_test::RunProgram(HEARTHLINE_PROGRAM,
                                               {"submit", "--input", "say=\"gr\xC3\xBC\xC3\x9F\"\\n", "--task-guid",
                                                "{6B1D4F0A-3C2E-4D5F-8A9B-0C1D2E3F4A5B}", "-"},
                                               hl_test::WriteRootFile("stdin.xml", ScriptTask("echo in")), 60000);
    ASSERT_EQ(0, fromStdin.exitCode) << fromStdin.err;
    // submit's output starts with the 36-character id.
    const std::string third = fromStdin.out.substr(0, 36);
    EXPECT_EQ(0, Wait(third).exitCode);
    // The file column shows "-" for a task read from standard input.
    EXPECT_EQ(third + "\tdone\tscript\t-", Lines(Hearthline({"queue"}).out).back());
    // SIGTERM ends the agent with exit status 0, not 128 + SIGTERM.
    EXPECT_EQ(0, agent.Signal(SIGTERM));

    const std::string log = hl_test::AgentLogText();
    EXPECT_NE(std::string::npos,
              log.find("Task " + third + " started (handler script, file -, task GUID {6B1D4F0A-3C2E-4D5F-8A9B-0C1D2E3F4A5B})"))
        << log;
    // Records of the first two tasks' lives, from the claim to the finish, plus the agent's start
    // and stop.
    for (const std::string& record : std::vector<std::string>{
             "Agent started: serving the spool", "Task " + id + " claimed", "Task " + id + " started (handler script, file hello.xml",
          "Task " + id + " finished: done", "Task " + failing + " finished: failed", "Agent stopped"})
        EXPECT_NE(std::string::npos, log.find(record)) << record << "\n" << log;
    ProgramRun unknown = Hearthline({"result", "00000000-0000-0000-0000-000000000000"});
    EXPECT_EQ(4, unknown.exitCode);
    EXPECT_EQ("hearthline: no task 00000000-0000-0000-0000-000000000000\n", unknown.err);
    // A path in place of an id is refused as unknown, with exit 4.
    EXPECT_EQ(4, Hearthline({"result", "../../etc"}).exitCode);
    // 64 for usage errors: a missing id, a time-out that is not a number, submit without a file.
    EXPECT_EQ(64, Hearthline({"result"}).exitCode);
    EXPECT_EQ(64, Hearthline({"result", id, "--timeout", "soon"}).exitCode);
    EXPECT_EQ(64, Hearthline({"submit"}).exitCode);
}

TEST_F(AgentService, TasksStartInSubmissionOrderAndNoMoreThanTheLimitRunAtOnce) {
    // Two at a time; six tasks give three rounds.
    SetQueueSetting(u"MaxConcurrentTasks", 2);
    const std::string trace = hl_test::RootPath("trace");
    std::vector<std::string> ids;
    // Each waits (a bounded time) until two have started, so the first two overlap however slowly
    // their processes start; a third that started before one of them ended would show too.
    const std::string script = "echo start >> '" + trace + "'; i=0; while [ $(grep -c start '" + trace +
                               "') -lt 2 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; sleep 0.2; echo end >> '" +
                               trace + "'";
    // All six are queued before the agent starts, so every start is the queue's own choice.
    for (int i = 0; i < 6; ++i) ids.push_back(Submit(ScriptTask(script)));
    Agent agent;
    for (const std::string& id : ids) EXPECT_EQ(0, Wait(id).exitCode) << id;
    EXPECT_EQ(0, agent.Signal(SIGTERM));

    // running goes up by one per start and down by one per end; with the limit kept it peaks at
    // exactly 2, while a first pair that did not overlap would peak at 1.
    int running = 0, most = 0;
    for (const std::string& line : Lines(hl_test::ReadFile(trace))) {
        running += line == "start" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(2, most);
    const std::string log = hl_test::AgentLogText();
    // Each id's claim record must come after the previous id's; the agent's start record precedes
    // them all, so the first is past 0.
    size_t previous = 0;
    for (const std::string& id : ids) {
        const size_t claimed = log.find("Task " + id + " claimed");
        ASSERT_NE(std::string::npos, claimed) << id;
        EXPECT_LT(previous, claimed) << "claimed out of order: " << id;
        previous = claimed;
    }
}

TEST_F(AgentService, CancelKeepsAQueuedTaskFromRunningAndStopsARunningOne) {
    // One at a time, so the second task stays queued while the first sleeps.
    SetQueueSetting(u"MaxConcurrentTasks", 1);
    const std::string started = hl_test::RootPath("started"), ran = hl_test::RootPath("ran");
    const std::string running = Submit(ScriptTask("touch '" + started + "'; sleep 30"));
    const std::string queued = Submit(ScriptTask("touch '" + ran + "'"));
    Agent agent;
    // The first task has started, so the second is still queued when it is cancelled.
    ASSERT_TRUE(Appears(started));

    EXPECT_EQ(0, Hearthline({"cancel", queued}).exitCode);
    ProgramRun cancelled = Hearthline({"result", queued});
    // A task cancelled while queued already has a result: exit 1 with TaskStoppedException.
    EXPECT_EQ(1, cancelled.exitCode);
    EXPECT_EQ("TaskStoppedException", ResultValue(cancelled.out, "@ExceptionType")) << cancelled.out;
    EXPECT_EQ("The task was cancelled before it started.", ResultValue(cancelled.out, "@Exception"));

    EXPECT_EQ(0, Hearthline({"cancel", running}).exitCode);
    // The running task's handler is asked to stop; its result is failed, not cancelled.
    ProgramRun stopped = Wait(running);
    EXPECT_EQ(1, stopped.exitCode) << stopped.out << stopped.err;
    EXPECT_EQ("false", ResultValue(stopped.out, "@Success"));
    const std::vector<std::string> queue = Lines(Hearthline({"queue"}).out);
    // queue lists the tasks in submission order, with their final states.
    ASSERT_EQ(2u, queue.size());
    EXPECT_EQ(running + "\tfailed\tscript\ttask.xml", queue[0]);
    EXPECT_EQ(queued + "\tcancelled\tscript\ttask.xml", queue[1]);
    EXPECT_EQ(0, agent.Signal(SIGTERM));
    // The cancelled task's script never ran.
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_NE(std::string::npos, hl_test::AgentLogText().find("Task " + queued + " cancelled before it started"));

    ProgramRun again = Hearthline({"cancel", queued});
    // A second cancel of a settled task exits 3 and names its state; an unknown id exits 4.
    EXPECT_EQ(3, again.exitCode);
    EXPECT_EQ("hearthline: task " + queued + " is cancelled\n", again.err);
    EXPECT_EQ(4, Hearthline({"cancel", "00000000-0000-0000-0000-000000000000"}).exitCode);
    EXPECT_NE(std::string::npos, hl_test::AgentLogText().find("Task " + running + " cancelled: its handler was asked to stop"));
}

TEST_F(AgentService, AfterAKillTheInterruptedTaskIsReportedNotRunAgainAndTheQueueGoesOn) {
    SetQueueSetting(u"MaxConcurrentTasks", 1);
    // The pid goes to a temporary file that is then renamed, so the test never reads a
    // half-written pid; exec makes that pid the sleep itself.
    const std::string runs = hl_test::RootPath("runs"), pid = hl_test::RootPath("pid");
    const std::string interrupted = Submit(ScriptTask("echo run >> '" + runs + "'; echo $$ > '" + pid + ".tmp'; mv '" + pid +
                                                      ".tmp' '" + pid + "'; exec sleep 30"));
    const std::string next = Submit(ScriptTask("echo next"));
    {
        Agent agent;
        ASSERT_TRUE(Appears(pid));
        // 128 + 9 = 137.
        EXPECT_EQ(128 + SIGKILL, agent.Signal(SIGKILL));
    }
    // The script outlives the agent that was killed; it is the test's to end.
    kill(std::stoi(hl_test::ReadFile(pid)), SIGKILL);
    // With no agent the task still sits in the running state, which result reports with exit 3.
    EXPECT_EQ(3, Hearthline({"result", interrupted}).exitCode);

    Agent agent;
    // The new agent's Recover gives the interrupted task its failed result before serving.
    ProgramRun result = Wait(interrupted);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": false}, "
              "{\"name\": \"@ExceptionType\", \"type\": \"System.String\", \"value\": \"TaskInterruptedException\"}, "
              "{\"name\": \"@Exception\", \"type\": \"System.String\", \"value\": \"The agent stopped while the task was running; "
              "the task was not run again.\"}]}\n",
              result.out);
    EXPECT_EQ(0, Wait(next).exitCode);
    EXPECT_EQ(0, agent.Signal(SIGTERM));
    // One "run" line: the script was not started a second time.
    EXPECT_EQ("run\n", hl_test::ReadFile(runs));
    EXPECT_NE(std::string::npos, hl_test::AgentLogText().find("Task " + interrupted + " was running when the agent stopped"));
}

TEST_F(AgentService, ARestartTaskRunsAgainAfterTheRebootWithTheSameTaskGuid) {
    // A boot id file under the test root, changed below to look like a new boot.
    const std::string bootId = "proc/sys/kernel/random/boot_id";
    std::filesystem::create_directories(hl_test::RootPath("proc/sys/kernel/random"));
    hl_test::WriteRootFile(bootId, "aaaaaaaa-0000-0000-0000-000000000001\n");
    // A power task asking for a restart.
    const std::string id = Submit("<shutdown type='Restart'/>");
    {
        Agent agent;
        ProgramRun pending = Wait(id);
        // The first run ends pending-reboot: exit 3 and @InProgress set to REBOOT.
        EXPECT_EQ(3, pending.exitCode) << pending.out << pending.err;
        EXPECT_EQ("hearthline: task " + id + " is pending-reboot\n", pending.err);
        EXPECT_EQ("REBOOT", ResultValue(pending.out, "@InProgress")) << pending.out;
        EXPECT_EQ(id + "\tpending-reboot\tpower\ttask.xml\n", Hearthline({"queue"}).out);
        EXPECT_EQ(0, agent.Signal(SIGTERM));
    }
    // The boot id changes before the next agent starts, as after a reboot.
    hl_test::WriteRootFile(bootId, "aaaaaaaa-0000-0000-0000-000000000002\n");
    Agent agent;
    ASSERT_TRUE(agent.Ready());
    ProgramRun after = Wait(id);
    EXPECT_EQ(0, after.exitCode) << after.out << after.err;
    // The second run's results hold only @ReturnValue and @Success, no @InProgress.
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), hl_test::ResultNames(after.out)) << after.out;
    EXPECT_EQ(id + "\tdone\tpower\ttask.xml\n", Hearthline({"queue"}).out);
    EXPECT_EQ(0, agent.Signal(SIGTERM));
    // The GUID as TaskGuidOf forms it from the id: in braces and uppercase; the handler must log
    // that same GUID on its second run.
    std::string guid = "{" + id + "}";
    std::transform(guid.begin(), guid.end(), guid.begin(), ::toupper);
    const std::string log = hl_test::AgentLogText();
    EXPECT_NE(std::string::npos, log.find("Task " + id + " claimed to run again after the restart")) << log;
    EXPECT_NE(std::string::npos, log.find("Shutdown Task Handler: Task GUID: " + guid)) << log;
    EXPECT_NE(std::string::npos, log.find("Shutdown Task Handler: Power action initiated at ")) << log;
    EXPECT_NE(std::string::npos, log.find(" succeeded")) << log;
}

TEST_F(AgentService, SigtermStopsTheRunningTaskAndExitsZero) {
    // 5 s to stop, far below the script's 30 s sleep, so the agent ends by stopping the handler
    // rather than waiting it out.
    SetQueueSetting(u"StopTimeoutMs", 5000);
    const std::string started = hl_test::RootPath("started");
    const std::string id = Submit(ScriptTask("touch '" + started + "'; sleep 30"));
    Agent agent;
    ASSERT_TRUE(Appears(started));
    // Exit 0 after SIGTERM even with a task running.
    EXPECT_EQ(0, agent.Signal(SIGTERM));
    ProgramRun result = Hearthline({"result", id});
    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    // The stopped task is recorded as failed.
    EXPECT_EQ("false", ResultValue(result.out, "@Success"));
    const std::string log = hl_test::AgentLogText();
    EXPECT_NE(std::string::npos, log.find("Agent stopping: 1 running tasks are asked to stop")) << log;
    EXPECT_NE(std::string::npos, log.find("Task " + id + " finished: failed")) << log;
}

TEST_F(AgentService, ASpoolAnotherUserOwnsOrMayWriteIsRefused) {
    // A second local user to own the spool in the first case.
    auto user = security_test::TestUser::Create("Spool-Pass-1");
    ASSERT_TRUE(user);
    const std::string spool = hl_test::RootPath("var/spool/hearthline");
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {{"owned by another user", user->uid(), 0700}, {"writable by everyone", 0, 0777}};
    const std::string task = hl_test::WriteRootFile("task.xml", ScriptTask("echo hi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh spool folder with only the owner and mode under test.
        std::filesystem::remove_all(hl_test::RootPath("var/spool"));
        std::filesystem::create_directories(spool);
        ASSERT_EQ(0, chown(spool.c_str(), c.owner, 0));
        ASSERT_EQ(0, chmod(spool.c_str(), c.mode));
        ProgramRun submit = Hearthline({"submit", task});
        // Exit 5 and the same refusal from submit and agent; no queued folder is made in the
        // refused spool.
        EXPECT_EQ(5, submit.exitCode);
        EXPECT_EQ("hearthline submit: the spool folder '" + spool +
                      "' is refused: it (or a folder above it) is not root's alone, or is a link\n",
                  submit.err);
        ProgramRun agent = Hearthline({"agent"});
        EXPECT_EQ(5, agent.exitCode);
        EXPECT_NE(std::string::npos, agent.err.find("is refused")) << agent.err;
        EXPECT_FALSE(std::filesystem::exists(spool + "/queued"));
    }
    // Removed so later cases build their own spool.
    std::filesystem::remove_all(hl_test::RootPath("var/spool"));
}

}  // namespace
