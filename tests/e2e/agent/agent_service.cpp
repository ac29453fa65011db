/*
 * Helpers for end-to-end tests of the agent run by the program HEARTHLINE_PROGRAM. They install
 * its systemd unit in a sandbox, run the program's submit, result and queue commands, and read the
 * agent's state back. From the MainPID and ControlGroup properties of the unit they read its
 * processes and open descriptor counts through /sys/fs/cgroup and /proc. Queue output is parsed as
 * tab-separated lines, and each log file is wrapped in a root element, parsed with pugixml and
 * checked record by record. Bad output records gtest failures and is skipped, so the caller
 * continues with what parsed.
 */
#include "agent_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "test_root.h"

// environ is passed to posix_spawn, so the concurrent submits inherit this process's environment.
extern char** environ;

namespace agent_e2e {

namespace {

namespace fs = std::filesystem;

// Strips any run of trailing CR and LF, so "id\r\n" becomes "id".
std::string WithoutLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Because getline is used, a trailing separator yields no empty last part, while an empty line in
// the middle yields an empty string.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Every process of a control group and its descendants.
void CollectProcesses(const fs::path& group, std::vector<pid_t>& pids) {
    // cgroup.procs lists only this group's own processes. Child groups are subfolders, hence the
    // recursion.
    std::istringstream procs(hl_test::ReadFile(group / "cgroup.procs"));
    for (pid_t pid; procs >> pid;) pids.push_back(pid);
    // Listing errors are ignored, so a group that disappears during the walk contributes whatever
    // was read before.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(group, ec))
        if (entry.is_directory(ec)) CollectProcesses(entry.path(), pids);
}

// The event attributes every record carries, and the form of its date.
constexpr const char* kEventAttributes[] = {"date",    "severity", "hostName", "source",   "module",
                                            "process", "pid",      "thread",   "tickCount"};
// Two-digit day, month, hours, minutes and seconds, a four-digit year, three fraction digits
// followed by literal 0000, and a signed offset.
const std::regex kEventDate(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}0000 [+-]\d\d:\d\d)");
const std::regex kNumber(R"(\d+)");

}  // namespace

std::string AgentOutputFile() { return hl_test::RootPath("agent-output.txt"); }

// Returns an empty string on success and otherwise a message naming the step that failed.
std::string InstallUnit() {
    const std::string folder = hl_test::SandboxUnitFolder();
    if (folder.empty()) return "no sandbox unit folder";
    const std::string unit = hl_test::ReadFile(AGENT_UNIT_FILE);
    if (unit.empty()) return std::string("cannot read ") + AGENT_UNIT_FILE;
    // The sandbox boots no ordinary targets, so the unit does without the default dependencies on them.
    const std::string dropIn = "[Unit]\nDefaultDependencies=no\n[Service]\nExecStart=\nExecStart=" +
                               std::string(HEARTHLINE_PROGRAM) + " agent\nEnvironment=HEARTHLINE_ROOT=" +
                               hl_test::CurrentRoot() + "\nStandardOutput=append:" + AgentOutputFile() +
                               "\nStandardError=inherit\n";
    std::error_code ec;
    fs::create_directories(folder + "/" + kUnit + ".d", ec);
    if (ec) return "cannot make the drop-in folder: " + ec.message();
    // The empty ExecStart= in the text above clears the unit's own command, so the line after it
    // replaces that command instead of adding a second one.
    std::ofstream(folder + "/" + kUnit + ".d/hearthline-test.conf") << dropIn;
    if (!hl_test::WriteSandboxUnit(kUnit, unit)) return "cannot write the unit or reload systemd";
    return "";
}

hl_test::CommandOutput Systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return hl_test::RunInSandbox(argv);
}

std::string Property(const std::string& name) { return hl_test::UnitProperty(kUnit, name); }

pid_t MainPid() {
    const std::string text = Property("MainPID");
    // An empty property gives 0. Other non-numeric text would make std::stol throw.
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

std::vector<pid_t> UnitProcesses() {
    std::vector<pid_t> pids;
    const std::string group = Property("ControlGroup");
    // ControlGroup is a path inside the cgroup hierarchy, so it is joined onto /sys/fs/cgroup.
    if (!group.empty()) CollectProcesses(fs::path("/sys/fs/cgroup" + group), pids);
    return pids;
}

int DescriptorCount(pid_t pid) {
    std::error_code ec;
    int count = 0;
    // Any error, such as the process having exited, gives -1 instead of a partial count.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

hl_test::ProgramRun Hearthline(const std::vector<std::string>& args, const std::string& stdinPath) {
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, stdinPath, 180000);
}

std::string Submit(const std::string& taskFile, const std::vector<std::string>& options) {
    std::vector<std::string> args{"submit"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(taskFile);
    const hl_test::ProgramRun run = Hearthline(args);
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    // On success the output, without its line ends, is the task id. A failure records a test
    // failure and gives an empty id.
    return run.exitCode == 0 ? WithoutLineEnds(run.out) : "";
}

// Spawns every submit before waiting for any, so they run at the same time. Each one's stdout and
// stderr go to numbered files under the test root.
std::vector<std::string> SubmitAtOnce(const std::vector<std::string>& taskFiles) {
    std::vector<pid_t> pids;
    for (size_t i = 0; i < taskFiles.size(); ++i) {
        const std::string out = hl_test::RootPath("submit-" + std::to_string(i) + ".out");
        const std::string err = hl_test::RootPath("submit-" + std::to_string(i) + ".err");
        std::vector<std::string> args{HEARTHLINE_PROGRAM, "submit", taskFiles[i]};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdin comes from /dev/null, so no submit reads this process's input.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // A failed spawn is recorded as -1, which the wait loop treats as not exited.
        if (posix_spawn(&pid, HEARTHLINE_PROGRAM, &files, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        pids.push_back(pid);
    }
    std::vector<std::string> ids;
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        // Waits in spawn order. A process that failed to spawn, did not exit normally or exited
        // nonzero leaves an empty id in its slot, which keeps ids aligned with taskFiles.
        const bool exited = pids[i] > 0 && waitpid(pids[i], &status, 0) == pids[i] && WIFEXITED(status);
        const std::string out = hl_test::ReadFile(hl_test::RootPath("submit-" + std::to_string(i) + ".out"));
        EXPECT_TRUE(exited && WEXITSTATUS(status) == 0)
            << taskFiles[i] << ": " << out << hl_test::ReadFile(hl_test::RootPath("submit-" + std::to_string(i) + ".err"));
        ids.push_back(exited && WEXITSTATUS(status) == 0 ? WithoutLineEnds(out) : "");
    }
    return ids;
}

hl_test::ProgramRun WaitForResult(const std::string& id, int seconds) {
    return Hearthline({"result", id, "--wait", "--timeout", std::to_string(seconds)});
}

std::vector<QueueEntry> Queue() {
    const hl_test::ProgramRun run = Hearthline({"queue"});
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::vector<QueueEntry> entries;
    // Each line must hold exactly four tab-separated fields. Any other line adds a failure and is
    // skipped.
    for (const std::string& line : Split(run.out, '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() != 4) {
            ADD_FAILURE() << "not a queue line: '" << line << "'";
            continue;
        }
        entries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return entries;
}

std::map<std::string, std::string> QueueStates() {
    std::map<std::string, std::string> states;
    // If an id appears twice, the later entry's state wins.
    for (const QueueEntry& entry : Queue()) states[entry.id] = entry.state;
    return states;
}

std::vector<LogEvent> AgentLog() {
    std::vector<LogEvent> events;
    const fs::path folder = hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs");
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(folder, ec)) {
        if (!file.is_regular_file()) continue;
        const std::string name = file.path().filename().string();
        // A log file is a run of event elements without one root, so it is wrapped in <log> to
        // parse as a single document.
        const std::string wrapped = "<log>" + hl_test::ReadFile(file.path()) + "</log>";
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
        if (!parsed) {
            // The excerpt shows up to 200 bytes before the error offset and 200 after it.
            ADD_FAILURE() << name << ": " << parsed.description() << " at " << parsed.offset << ": "
                          << wrapped.substr(parsed.offset > 200 ? parsed.offset - 200 : 0, 400);
            continue;
        }
        for (pugi::xml_node node : doc.child("log").children()) {
            // Whitespace between records is dropped by pugixml's default parse, so any other node
            // reaching here is reported.
            if (node.type() != pugi::node_element || std::string(node.name()) != "event") {
                ADD_FAILURE() << name << ": not an event record: " << node.name() << node.value();
                continue;
            }
            LogEvent event;
            // Every attribute is kept, so attributes beyond the required set pass through.
            for (pugi::xml_attribute a : node.attributes()) event.attributes[a.name()] = a.value();
            // A count of 1 checks that the attribute is present, because a std::map holds each
            // name at most once.
            for (const char* required : kEventAttributes)
                EXPECT_EQ(1u, event.attributes.count(required)) << name << ": a record without " << required;
            // operator[] inserts an empty value for a missing attribute, which then fails the
            // pattern instead of leaving nothing to check.
            EXPECT_TRUE(std::regex_match(event.attributes["date"], kEventDate)) << event.attributes["date"];
            for (const char* numeric : {"severity", "pid", "thread", "tickCount"})
                EXPECT_TRUE(std::regex_match(event.attributes[numeric], kNumber)) << numeric << "='" << event.attributes[numeric] << "'";
            const pugi::xml_node text = node.first_child();
            // The body must be a single CDATA node. The first child's value still becomes the text
            // when the check fails.
            EXPECT_TRUE(text.type() == pugi::node_cdata && !text.next_sibling()) << name << ": a record's text is not one CDATA section";
            event.text = text.value();
            events.push_back(std::move(event));
        }
    }
    EXPECT_FALSE(ec) << folder << ": " << ec.message();
    return events;
}

std::string ScriptTask(const std::string& script) {
    // The script is inserted unchanged, so it must already be valid XML element content. The
    // command line runs the script with /bin/sh.
    return "<script><scriptText>" + script +
           "</scriptText><scriptExtension>sh</scriptExtension><scriptCommandLine>/bin/sh \"!s\"</scriptCommandLine>"
           "<scriptAdvanced collectOutput='true'/></script>";
}

}  // namespace agent_e2e
