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

#include "handlers/HearthlineLib.h"
#include "result_output.h"
#include "subcommand.h"
#include "task_file.h"
#include "task_param_list.h"

namespace hearthline {

namespace {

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

// The agent's input parameter that carries the power handler's task GUID.
constexpr char16_t kTaskGuidParameter[] = u"{0C8C998C-49EC-481F-8805-CAF5D1749738}";

struct Options {
    std::string handler;
    std::vector<std::pair<std::u16string, std::u16string>> inputs;
    std::u16string taskGuid;
    long long stopAfterMs = -1;
    bool json = false;
    bool quiet = false;
    std::string taskFile;
};

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted.store(true);
    // Only the first Ctrl-C asks politely; the next one ends the program as usual.
    std::signal(SIGINT, SIG_DFL);
}

bool NextValue(const std::vector<std::string>& args, size_t* i, const std::string& option, std::string* value,
               int* exitCode) {
    const std::string& arg = args[*i];
    if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0) {
        *value = arg.substr(option.size() + 1);
        return true;
    }
    if (*i + 1 >= args.size()) {
        *exitCode = UsageError(kName, option + " needs a value");
        return false;
    }
    *value = args[++*i];
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, int* exitCode) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string option = arg.substr(0, arg.find('='));
        std::string value;
        if (options && arg == "--") {
            options = false;
        } else if (options && option == "--handler") {
            if (!NextValue(args, &i, option, &o->handler, exitCode)) return false;
            if (o->handler.empty()) {
                *exitCode = UsageError(kName, "--handler needs a value");
                return false;
            }
        } else if (options && option == "--input") {
            if (!NextValue(args, &i, option, &value, exitCode)) return false;
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                *exitCode = UsageError(kName, "--input needs NAME=VALUE, not '" + value + "'");
                return false;
            }
            o->inputs.emplace_back(ArgumentToWide(value.substr(0, equals)), ArgumentToWide(value.substr(equals + 1)));
        } else if (options && option == "--task-guid") {
            if (!NextValue(args, &i, option, &value, exitCode)) return false;
            GUID guid;
            o->taskGuid = ArgumentToWide(value);
            if (value.empty() || FAILED(CLSIDFromString(o->taskGuid.c_str(), &guid))) {
                *exitCode = UsageError(kName, "--task-guid needs a GUID in braces, not '" + value + "'");
                return false;
            }
        } else if (options && option == "--stop-after") {
            if (!NextValue(args, &i, option, &value, exitCode)) return false;
            char* end = nullptr;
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
        } else if (o->taskFile.empty()) {
            o->taskFile = arg;
        } else {
            *exitCode = UsageError(kName, "more than one TASKFILE ('" + o->taskFile + "', '" + arg + "')");
            return false;
        }
    }
    if (o->taskFile.empty()) {
        *exitCode = UsageError(kName, "no TASKFILE");
        return false;
    }
    return true;
}

// The handler class named on the command line or by the task's root element.
bool ResolveHandler(const Options& o, const std::u16string& task, CLSID* clsid, int* exitCode) {
    struct Known {
        const char* name;
        const char16_t* root;
        const CLSID* clsid;
    } known[] = {
        {"script", u"script", &CLSID_ScriptTaskHandler},
        {"service", u"serviceControlTask", &CLSID_ServiceControlTaskHandler},
        {"power", u"shutdown", &CLSID_ShutdownTaskHandler},
        {"webservice", u"agentXml", &CLSID_WebServiceTaskHandler},
    };
    if (o.handler.empty()) {
        std::u16string root = RootElementName(task);
        for (const Known& k : known)
            if (root == k.root) {
                *clsid = *k.clsid;
                return true;
            }
        *exitCode = UsageError(kName, root.empty() ? "the task has no root element; name the handler with --handler"
                                                   : "no handler for the root element '" + Utf8(root) +
                                                         "'; name it with --handler");
        return false;
    }
    for (const Known& k : known)
        if (o.handler == k.name) {
            *clsid = *k.clsid;
            return true;
        }
    std::u16string wide = ArgumentToWide(o.handler);
    HRESULT hr = o.handler[0] == '{' ? CLSIDFromString(wide.c_str(), clsid) : CLSIDFromProgID(wide.c_str(), clsid);
    if (FAILED(hr)) {
        *exitCode = UsageError(kName, "unknown handler '" + o.handler + "'");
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
        return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; });
    }
};

// Shows the handler's status on the terminal while Run works; asks it to stop on the first Ctrl-C
// or when --stop-after has passed. Returns once the run has ended.
void Watch(IClientTask* task, const Options& o, RunEnd& end) {
    bool show = !o.quiet && isatty(STDERR_FILENO);
    bool stopped = false;
    auto start = std::chrono::steady_clock::now();
    auto nextStatus = start;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        bool late = o.stopAfterMs >= 0 &&
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() >= o.stopAfterMs;
        if (!stopped && (late || g_interrupted.load())) {
            stopped = true;
            task->Stop();
        }
        if (show && now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(250);
            BSTR text = nullptr;
            SHORT percent = -1;
            if (task->GetStatusText(&text) == S_OK && text) {
                bool known = task->GetStatusPercent(&percent) == S_OK && percent >= 0;
                std::string line = Utf8(std::u16string(text, SysStringLen(text)));
                if (known) std::fprintf(stderr, "\r\033[K[%3d%%] %s", static_cast<int>(percent), line.c_str());
                else std::fprintf(stderr, "\r\033[K%s", line.c_str());
                std::fflush(stderr);
            }
            SysFreeString(text);
        }
        if (end.WaitFor(20)) break;
    }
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
    CLSID clsid;
    if (!ResolveHandler(o, task, &clsid, &exitCode)) {
        CoUninitialize();
        return exitCode;
    }

    IClientTask* handler = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClientTask, reinterpret_cast<void**>(&handler));
    if (FAILED(hr)) {
        WCHAR text[40];
        StringFromGUID2(clsid, text, 40);
        std::fprintf(stderr, "hearthline run: cannot create the handler %s: 0x%08X%s\n", Utf8(text).c_str(),
                     static_cast<unsigned>(hr), hr == REGDB_E_CLASSNOTREG ? " (not registered: run 'hearthline register')" : "");
        if (o.json) PrintOutcome(o, hr, {});
        CoUninitialize();
        return 2;
    }

    TaskParamList* inputs = TaskParamList::Create();
    TaskParamList* results = TaskParamList::Create();
    for (const auto& [name, value] : o.inputs) inputs->AddString(name, value);
    if (!o.taskGuid.empty()) inputs->AddString(kTaskGuidParameter, o.taskGuid);

    std::signal(SIGINT, OnInterrupt);
    RunEnd end;
    BSTR xml = SysAllocStringLen(task.data(), static_cast<UINT>(task.size()));
    std::thread runner([&] {
        hr = handler->Run(xml, inputs, results);
        end.Set();
    });
    Watch(handler, o, end);
    runner.join();
    std::signal(SIGINT, SIG_DFL);
    SysFreeString(xml);

    std::vector<TaskParamList::Entry> written = results->TakeEntries();
    PrintOutcome(o, hr, written);
    if (FAILED(hr) && !o.json)
        std::fprintf(stderr, "hearthline run: the handler's Run failed: 0x%08X\n", static_cast<unsigned>(hr));
    exitCode = FAILED(hr) ? 2 : Succeeded(written) ? 0 : 1;
    for (TaskParamList::Entry& e : written) VariantClear(&e.value);

    handler->Release();
    inputs->Release();
    results->Release();
    CoUninitialize();
    return exitCode;
}

const SubCommand kRun{kName, "run one task with a handler of the task-handler library", kUsage, RunTask};
SubCommandRegistration registerRun(kRun);

}  // namespace

}  // namespace hearthline
