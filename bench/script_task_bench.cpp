// What a script task costs end to end through `hearthline run`, and through the handler loaded in
// this process as the agent loads it, next to running the same interpreter on the same file
// directly; and what collecting 64 MB of a script's output costs next to writing the same bytes to
// /dev/null. Each pair runs in the same process, in one machine-state root.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"

#include "handlers/HearthlineLib.h"
#include "task_param_list.h"
#include "windows.h"

extern char** environ;

namespace {

constexpr long kOutputBytes = 64L << 20;

std::string g_trivialTask, g_trivialScript;
std::string g_outputTask, g_outputScript;

// Runs the program with its output thrown away; aborts when it fails, so no figure hides an error.
// Answers the peak resident memory of the process in KiB.
long Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = 0;
    struct rusage usage {};
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0 || wait4(pid, &status, 0, &usage) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: '%s' failed (status %d)\n", args.back().c_str(), status);
        std::abort();
    }
    posix_spawn_file_actions_destroy(&files);
    return usage.ru_maxrss;
}

std::string ScriptTask(const std::string& text, bool collect) {
    return "<script><scriptText>" + text +
           "</scriptText><scriptExtension>sh</scriptExtension><scriptCommandLine>/bin/sh \"!s\"</scriptCommandLine>"
           "<scriptAdvanced collectOutput=\"" + (collect ? "true" : "false") + "\" /></script>";
}

void BM_TrivialScriptTask(benchmark::State& state) {
    for (auto _ : state) Run({HEARTHLINE_PROGRAM, "run", "--json", "--quiet", g_trivialTask});
    state.SetItemsProcessed(state.iterations());
}

// The agent's side of a run: a new handler from the loaded library, Run, release.
void RunInProcess(const std::u16string& task) {
    IClientTask* handler = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ScriptTaskHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IClientTask,
                                reinterpret_cast<void**>(&handler))))
        std::abort();
    hearthline::TaskParamList* inputs = hearthline::TaskParamList::Create();
    hearthline::TaskParamList* results = hearthline::TaskParamList::Create();
    BSTR xml = SysAllocStringLen(task.data(), static_cast<UINT>(task.size()));
    if (handler->Run(xml, inputs, results) != S_OK) std::abort();
    std::vector<hearthline::TaskParamList::Entry> written = results->Entries();
    if (written.empty() || written[0].value.vt != VT_BOOL || !written[0].value.boolVal) std::abort();
    for (auto& e : written) VariantClear(&e.value);
    SysFreeString(xml);
    results->Release();
    inputs->Release();
    handler->Release();
}

void BM_TrivialScriptTaskInProcess(benchmark::State& state) {
    const std::u16string task = u"<script><scriptText>exit 0</scriptText><scriptExtension>sh</scriptExtension>"
                                u"<scriptCommandLine>/bin/sh \"!s\"</scriptCommandLine></script>";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (auto _ : state) RunInProcess(task);
    CoUninitialize();
    state.SetItemsProcessed(state.iterations());
}

void BM_TrivialScriptTaskInProcess_Baseline(benchmark::State& state) {
    for (auto _ : state) Run({"/bin/sh", g_trivialScript});
    state.SetItemsProcessed(state.iterations());
}

void BM_TrivialScriptTask_Baseline(benchmark::State& state) {
    for (auto _ : state) Run({"/bin/sh", g_trivialScript});
    state.SetItemsProcessed(state.iterations());
}

// The agent's side printed as JSON, as the agent hands results on; the peak memory is that of the
// collecting process.
void BM_Collect64MB(benchmark::State& state) {
    long peakKiB = 0;
    for (auto _ : state) peakKiB = std::max(peakKiB, Run({HEARTHLINE_PROGRAM, "run", "--json", "--quiet", g_outputTask}));
    state.SetItemsProcessed(state.iterations() * kOutputBytes);
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// The same script's output through one pipe into a reader that throws it away.
void BM_Collect64MB_Baseline(benchmark::State& state) {
    long peakKiB = 0;
    for (auto _ : state) peakKiB = std::max(peakKiB, Run({"/bin/sh", "-c", "/bin/sh \"$0\" | cat > /dev/null", g_outputScript}));
    state.SetItemsProcessed(state.iterations() * kOutputBytes);
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

}  // namespace

// Each figure is the median of several runs, taken in a random order with its baseline's (bench/run.sh
// asks for that), so that a burst of other work on the machine lands on both alike. A collecting
// run takes fresh memory for the text, and in a virtual machine whose host takes back the pages its
// guest frees, the same run costs from one to three times as much from one time to the next.
BENCHMARK(BM_TrivialScriptTask)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.6)->Repetitions(5);
BENCHMARK(BM_TrivialScriptTask_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.6)->Repetitions(5);
BENCHMARK(BM_TrivialScriptTaskInProcess)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.6)->Repetitions(5);
BENCHMARK(BM_TrivialScriptTaskInProcess_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.6)->Repetitions(5);
BENCHMARK(BM_Collect64MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
BENCHMARK(BM_Collect64MB_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);

int main(int argc, char** argv) {
    return bench::RunInFreshRoot(argc, argv, "hl-bench-script", [] {
        Run({HEARTHLINE_PROGRAM, "register"});

        const std::string trivial = "exit 0";
        g_trivialTask = bench::WriteFile("trivial.xml", ScriptTask(trivial, false));
        g_trivialScript = bench::WriteFile("trivial.sh", trivial + "\n");
        // 64 MB of printable lines, written by the script itself in both runs.
        const std::string output = "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
                                   std::to_string(kOutputBytes);
        g_outputTask = bench::WriteFile("output.xml", ScriptTask(output, true));
        g_outputScript = bench::WriteFile("output.sh", output + "\n");
    });
}
