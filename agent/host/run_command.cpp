// `hearthline run`: creates a handler through COM and runs one task with it, as the agent does:
// Run on one thread; status polled, Ctrl-C and --stop-after watched on another.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "result_output.h"
#include "subcommand.h"
#include "task_file.h"
#include "task_options.h"
#include "task_param_list.h"

namespace hearthline {

namespace {

// The subcommand's name, used in every usage error and in the registration at the end of the file.
constexpr char kName[] = "run";
constexpr char kUsage[] =
    "usage: hearthline run [--handler script|service|power|webservice|{CLSID}|PROGID]\n"
    "                      [--input NAME=VALUE]... [--task-guid GUID] [--stop-after MS]\n"
    "                      [--json] [--quiet] TASKFILE\n"
    "\n"
    "Runs one task with a handler of the registered task-handler library (see 'hearthline\n"
    "register') and prints its result values in the order the handler wrote them.\n"
    "\n"
    "  TASKFILE            the task document; \"-\" reads standard input\n"
    "  --handler H         the handler; without it the task's root element decides (script,\n"
    "                      serviceControlTask, shutdown, agentXml)\n"
    "  --input NAME=VALUE  a string in the handler's input list (repeatable)\n"
    "  --task-guid GUID    the power handler's task GUID in the input list\n"
    "  --stop-after MS     asks the handler to stop after MS milliseconds\n"
    "  --json              prints one JSON object: {\"hresult\": ..., \"results\": [...]}\n"
    "  --quiet             shows no progress (progress is shown only on a terminal)\n"
    "\n"
    "The first Ctrl-C asks the handler to stop.\n"
    "\n"
    "Exit status: 0 the task succeeded (\"@Success\" true), 1 it failed or reported no success,\n"
    "2 the handler could not be created or Run returned a failing HRESULT, 64 usage error.\n";

// A stopAfterMs of -1 means no time limit, since Watch acts only on values of 0 or more.
struct Options : TaskOptions {
    long long stopAfterMs = -1;
    bool json = false;
    bool quiet = false;
};

// Written by OnInterrupt from the signal handler and polled by Watch; an atomic flag is how the
// two meet.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted.store(true);
    // Only the first Ctrl-C asks politely; the next one ends the program as usual.
    std::signal(SIGINT, SIG_DFL);
}

// Walks the arguments once: a bare "--" ends option parsing, shared task options go to
// TakeTaskOption first, and anything left that is not an option goes to TakeTaskFile. Returns
// false with *exitCode set on a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* o, int* exitCode) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string option = arg.substr(0, arg.find('='));
        std::string value;
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options) {
            OptionTaken taken = TakeTaskOption(kName, args, &i, o, exitCode);
            if (taken == OptionTaken::Error) return false;
            if (taken == OptionTaken::Yes) continue;
        }
        if (options && option == "--stop-after") {
            if (!NextOptionValue(kName, args, &i, option, &value, exitCode)) return false;
            char* end = nullptr;
            // Empty or signed values become -1 so the check below refuses them; strtoll must then
            // consume the whole text, so "1500" gives 1500 while "15s" leaves end on 's' and is
            // refused.
            long long ms = value.empty() || value[0] == '-' || value[0] == '+' ? -1 : std::strtoll(value.c_str(), &end, 10);
            if (ms < 0 || (end && *end)) {
                *exitCode = UsageError(kName, "--stop-after needs milliseconds, not '" + value + "'");
                return false;
            }
            o->stopAfterMs = ms;
        } else if (options && arg == "--json") {
            o->json = true;
        } else if (options && arg == "--quiet") {
            o->quiet = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            *exitCode = UsageError(kName, "unknown option '" + arg + "'");
            return false;
        } else if (!TakeTaskFile(kName, arg, o, exitCode)) {
            return false;
        }
    }
    if (o->taskFile.empty()) {
        *exitCode = UsageError(kName, "no TASKFILE");
        return false;
    }
    return true;
}

// Set by the thread that runs the task once Run has returned; the watcher wakes for it at once, so
// a short task does not wait out the watcher's polling interval.
struct RunEnd {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    // The flag is set under the lock so a waiter cannot miss it between its check and its wait;
    // every waiter is then woken.
    void Set() {
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        changed.notify_all();
    }
    // True once the run has ended; waits up to `ms` for it.
    bool WaitFor(int ms) {
        std::unique_lock<std::mutex> g(lock);
        // With the predicate this returns at once if Set already ran, and false only when the time
        // ran out with the run still going.
        return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; });
    }
};

// Shows the handler's status on the terminal while Run works; asks it to stop on the first Ctrl-C
// or when --stop-after has passed. Returns once the run has ended.
void Watch(IClientTask* task, const Options& o, RunEnd& end) {
    // Progress goes to standard error only when it is a terminal and --quiet was not given, so
    // redirected output gets no escape codes.
    bool show = !o.quiet && isatty(STDERR_FILENO);
    // Stop is called at most once, whether Ctrl-C or the time limit came first.
    bool stopped = false;
    auto start = std::chrono::steady_clock::now();
    auto nextStatus = start;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // With --stop-after 0 this is true on the first pass, so Stop follows straight after Run
        // starts.
        bool late = o.stopAfterMs >= 0 &&
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() >= o.stopAfterMs;
        if (!stopped && (late || g_interrupted.load())) {
            stopped = true;
            task->Stop();
        }
        // The loop turns about every 20 ms but fetches the status at most every 250 ms.
        if (show && now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(250);
            BSTR text = nullptr;
            SHORT percent = -1;
            if (task->GetStatusText(&text) == S_OK && text) {
                bool known = task->GetStatusPercent(&percent) == S_OK && percent >= 0;
                std::string line = Utf8(std::u16string(text, SysStringLen(text)));
                // "\r\033[K" returns to the line's start and clears it, so each status overwrites
                // the last; the percent appears only when the handler reports one of 0 or more.
                if (known) std::fprintf(stderr, "\r\033[K[%3d%%] %s", static_cast<int>(percent), line.c_str());
                else std::fprintf(stderr, "\r\033[K%s", line.c_str());
                std::fflush(stderr);
            }
            SysFreeString(text);
        }
        if (end.WaitFor(20)) break;
    }
    // Clears the last status line so the results start on a clean line.
    if (show) std::fputs("\r\033[K", stderr);
}

void PrintOutcome(const Options& o, HRESULT hr, const std::vector<TaskParamList::Entry>& results) {
    // Written piece by piece as it is made: a collected output may be hundreds of megabytes.
    const auto print = [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); };
    if (o.json)
        WriteResultsAsJson(hr, results, print);
    else
        WriteResultsAsText(results, print);
}

int RunTask(const std::vector<std::string>& args) {
    Options o;
    int exitCode = 0;
    if (!ParseOptions(args, &o, &exitCode)) return exitCode;
    std::u16string task;
    if (!ReadTaskFile(o.taskFile, &task)) return UsageError(kName, "cannot read the task file '" + o.taskFile + "'");

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string handlerName;
    CLSID clsid;
    // A handler name that DecideHandler accepts has a class.
    if (!DecideHandler(kName, o, task, &handlerName, &exitCode) || FAILED(HandlerClass(handlerName, &clsid))) {
        CoUninitialize();
        return exitCode;
    }

    IClientTask* handler = nullptr;
    HRESULT hr = CreateHandler(clsid, &handler);
    if (FAILED(hr)) {
        std::fprintf(stderr, "hearthline run: %s\n", HandlerCreationFailure(clsid, hr).c_str());
        // In JSON mode a creation failure still prints one object, with the failing HRESULT and an
        // empty results array.
        if (o.json) PrintOutcome(o, hr, {});
        CoUninitialize();
        return 2;
    }

    TaskParamList* inputs = MakeInputs(o.inputs, o.taskGuid);
    TaskParamList* results = TaskParamList::Create();

    // The Ctrl-C handler is in place only while Run is in progress and reset to the default after
    // the join.
    std::signal(SIGINT, OnInterrupt);
    RunEnd end;
    BSTR xml = SysAllocStringLen(task.data(), static_cast<UINT>(task.size()));
    // hr is captured by reference and written here; the main thread reads it only after join. Set
    // comes after Run, so the watcher's wake means the results are complete.
    std::thread runner([&] {
        hr = handler->Run(xml, inputs, results);
        end.Set();
    });
    Watch(handler, o, end);
    runner.join();
    std::signal(SIGINT, SIG_DFL);
    SysFreeString(xml);

    // The entries are taken out of the list; their VARIANTs are cleared below, after printing and
    // before the list is released.
    std::vector<TaskParamList::Entry> written = results->TakeEntries();
    PrintOutcome(o, hr, written);
    // JSON output already carries the HRESULT, so only the text form reports it on standard error.
    if (FAILED(hr) && !o.json)
        std::fprintf(stderr, "hearthline run: the handler's Run failed: 0x%08X\n", static_cast<unsigned>(hr));
    exitCode = OutcomeExitCode(hr, written);
    for (TaskParamList::Entry& e : written) VariantClear(&e.value);

    handler->Release();
    inputs->Release();
    results->Release();
    CoUninitialize();
    return exitCode;
}

// A namespace-scope object, so the registration runs during static initialisation, before main.
const SubCommand kRun{kName, "run one task with a handler of the task-handler library", kUsage, RunTask};
SubCommandRegistration registerRun(kRun);

}  // namespace

}  // namespace hearthline
