// The agent as the QamHubClient service in the tests' private systemd: the shipped unit file with a
// drop-in that runs this build's `hearthline agent` in the current test root, the commands that talk
// to it (submit, result, queue), and what a test looks at from outside: the unit's processes, the
// agent's descriptors and its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "systemd_sandbox.h"

namespace agent_e2e {

inline constexpr char kUnit[] = "QamHubClient.service";

// Writes the repository's unit file and a drop-in (ExecStart of this build, HEARTHLINE_ROOT of the
// current test) into the sandbox and reloads systemd; "" on success, else what failed.
std::string InstallUnit();
// Where the agent's standard output and error go, for the failure messages of the tests.
std::string AgentOutputFile();
hl_test::CommandOutput Systemctl(const std::vector<std::string>& args);
std::string Property(const std::string& name);
// The unit's main process (0 when it has none).
pid_t MainPid();
// Every process in the unit's control group and the groups below it (the tasks' job groups).
std::vector<pid_t> UnitProcesses();
// How many descriptors the process holds open; -1 when it cannot be read.
int DescriptorCount(pid_t pid);

// `hearthline` of this build with the given arguments, in the current root.
hl_test::ProgramRun Hearthline(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null");
// Submits a task file; the printed id without its line end, "" when the submit failed (the test
// then fails with the output).
std::string Submit(const std::string& taskFile, const std::vector<std::string>& options = {});
// Submits every task file at the same moment, each by its own `hearthline submit`; the ids in the
// order of the files ("" for a submit that failed).
std::vector<std::string> SubmitAtOnce(const std::vector<std::string>& taskFiles);
// `hearthline result ID --wait --timeout SECONDS`.
hl_test::ProgramRun WaitForResult(const std::string& id, int seconds = 60);

struct QueueEntry {
    std::string id, state, handler, name;
};
// `hearthline queue`, one entry per line; the test fails on lines of another form.
std::vector<QueueEntry> Queue();
std::map<std::string, std::string> QueueStates();

// One record of the agent log.
struct LogEvent {
    std::map<std::string, std::string> attributes;
    std::string text;
};
// Every record of Agent.log and its rotated siblings; the test fails when a file is not a sequence
// of whole, well-formed event records.
std::vector<LogEvent> AgentLog();

// A script task that runs `script` with /bin/sh and collects what it prints.
std::string ScriptTask(const std::string& script);

// Waits up to a minute for a condition; true when it held.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace agent_e2e
