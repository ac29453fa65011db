// What a trivial script task costs through the running agent (`hearthline submit` and
// `hearthline result --wait`) next to running the same interpreter on the same file directly, and
// how many such tasks the agent finishes a second when it runs one at a time and when it runs four
// at once, next to the interpreter run as many at once. The agent is a plain child process here, in
// one machine-state root, told it is ready through a notify socket of this process as systemd
// would be.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"

#include "win32/registry.h"

extern char** environ;

namespace {

constexpr int kTasksPerRound = 16;
constexpr DWORD kManyAtOnce = 4;

std::string g_trivialTask, g_trivialScript;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::abort();
}

// Starts a program with its standard output into `outPath` ("/dev/null" to throw it away).
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) Fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits for a program started by Spawn; aborts when it failed, so no figure hides an error.
void Await(pid_t pid, const std::string& what) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("'" + what + "' failed (status " + std::to_string(status) + ")");
}

void Run(const std::vector<std::string>& args) { Await(Spawn(args), args.back()); }

std::string Slurp(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Submits `count` copies of the trivial task at the same moment; their ids.
std::vector<std::string> SubmitAtOnce(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(Spawn({HEARTHLINE_PROGRAM, "submit", g_trivialTask}, bench::Root() + "/id-" + std::to_string(i)));
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        Await(pids[i], "submit");
        std::string id = Slurp(bench::Root() + "/id-" + std::to_string(i));
        if (id.empty() || id.back() != '\n') Fail("submit printed no id");
        id.pop_back();
        ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> ResultCommand(const std::string& id) {
    return {HEARTHLINE_PROGRAM, "result", id, "--wait", "--timeout", "60"};
}

// Reads every task's result at the same moment, as the clients that submitted them would.
void AwaitResults(const std::vector<std::string>& ids) {
    std::vector<pid_t> waiting;
    for (const std::string& id : ids) waiting.push_back(Spawn(ResultCommand(id)));
    for (pid_t pid : waiting) Await(pid, "result");
}

// `hearthline agent` running in the bench's root with a number of tasks at once, until destroyed.
class Agent {
public:
    explicit Agent(DWORD maxConcurrentTasks) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Queue", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS ||
            RegSetValueExW(key, u"MaxConcurrentTasks", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&maxConcurrentTasks),
                           sizeof maxConcurrentTasks) != ERROR_SUCCESS)
            Fail("cannot write MaxConcurrentTasks");
        RegCloseKey(key);

        const std::string socketPath = bench::Root() + "/notify";
        unlink(socketPath.c_str());
        const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (notify < 0 || bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Fail("cannot make the notify socket");
        setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
        m_pid = Spawn({HEARTHLINE_PROGRAM, "agent"});
        unsetenv("NOTIFY_SOCKET");
        // Ready when it says so; an agent that says nothing within a minute has failed.
        for (bool ready = false; !ready;) {
            pollfd p{notify, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1) Fail("the agent did not report READY=1");
            char message[4096];
            const ssize_t n = recv(notify, message, sizeof message - 1, 0);
            if (n < 0) Fail("notify socket");
            const std::string text(message, static_cast<size_t>(n));
            ready = text.rfind("READY=1", 0) == 0 || text.find("\nREADY=1") != std::string::npos;
        }
        close(notify);
    }
    ~Agent() {
        kill(m_pid, SIGTERM);
        Await(m_pid, "hearthline agent");
    }

private:
    pid_t m_pid = -1;
};

void BM_AgentTrivialScriptTask(benchmark::State& state) {
    Agent agent(kManyAtOnce);
    for (auto _ : state) AwaitResults(SubmitAtOnce(1));
    state.SetItemsProcessed(state.iterations());
}

void BM_AgentTrivialScriptTask_Baseline(benchmark::State& state) {
    for (auto _ : state) Run({"/bin/sh", g_trivialScript});
    state.SetItemsProcessed(state.iterations());
}

// A round: kTasksPerRound tasks submitted at the same moment, and their results read at once.
void Rounds(benchmark::State& state, DWORD atOnce) {
    Agent agent(atOnce);
    for (auto _ : state) AwaitResults(SubmitAtOnce(kTasksPerRound));
    state.SetItemsProcessed(state.iterations() * kTasksPerRound);
}

// The same number of runs of the interpreter, `atOnce` at a time.
void BaselineRounds(benchmark::State& state, DWORD atOnce) {
    for (auto _ : state) {
        std::vector<pid_t> running;
        for (int i = 0; i < kTasksPerRound; ++i) {
            running.push_back(Spawn({"/bin/sh", g_trivialScript}));
            if (running.size() == atOnce) {
                for (pid_t pid : running) Await(pid, g_trivialScript);
                running.clear();
            }
        }
        for (pid_t pid : running) Await(pid, g_trivialScript);
    }
    state.SetItemsProcessed(state.iterations() * kTasksPerRound);
}

void BM_AgentTasksOneAtATime(benchmark::State& state) { Rounds(state, 1); }
void BM_AgentTasksOneAtATime_Baseline(benchmark::State& state) { BaselineRounds(state, 1); }
void BM_AgentTasksFourAtOnce(benchmark::State& state) { Rounds(state, kManyAtOnce); }
void BM_AgentTasksFourAtOnce_Baseline(benchmark::State& state) { BaselineRounds(state, kManyAtOnce); }

}  // namespace

BENCHMARK(BM_AgentTrivialScriptTask)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AgentTrivialScriptTask_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AgentTasksOneAtATime)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AgentTasksOneAtATime_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AgentTasksFourAtOnce)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AgentTasksFourAtOnce_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    return bench::RunInFreshRoot(argc, argv, "hl-bench-agent", [] {
        Run({HEARTHLINE_PROGRAM, "register"});

        const std::string trivial = "exit 0";
        g_trivialTask = bench::WriteFile("trivial.xml", "<script><scriptText>" + trivial +
                                                 "</scriptText><scriptExtension>sh</scriptExtension><scriptCommandLine>/bin/sh "
                                                 "\"!s\"</scriptCommandLine></script>");
        g_trivialScript = bench::WriteFile("trivial.sh", trivial + "\n");
    });
}
