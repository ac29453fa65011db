// `hearthline submit`: queues a task in the agent's spool and prints its id.
#include <cstdio>
#include <string>
#include <vector>

#include "spool_command.h"
#include "subcommand.h"
#include "task_file.h"
#include "task_options.h"

namespace hearthline {

namespace {

constexpr char kName[] = "submit";
constexpr char kUsage[] =
    "usage: hearthline submit [--handler script|service|power|webservice|{CLSID}|PROGID]\n"
    "                         [--input NAME=VALUE]... [--task-guid GUID] TASKFILE\n"
    "\n"
    "Queues one task in the agent's spool (var/spool/hearthline below the machine-state root) and\n"
    "prints its id. The agent ('hearthline agent') runs it when it runs; 'hearthline result ID'\n"
    "prints its results. The options mean what they mean to 'hearthline run'.\n"
    "\n"
    "  TASKFILE            the task document; \"-\" reads standard input\n"
    "  --handler H         the handler; without it the task's root element decides\n"
    "  --input NAME=VALUE  a string in the handler's input list (repeatable)\n"
    "  --task-guid GUID    the task GUID in the input list (default: the task's id in braces)\n"
    "\n"
    "Exit status: 0 queued, 5 the spool cannot be used, 64 usage error.\n";

// Keeps only what follows the last '/': "tasks/boot.xml" gives "boot.xml", a path without '/'
// stays whole, and "-" stays "-".
std::string BaseName(const std::string& path) {
    if (path == "-") return path;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Submit(const std::vector<std::string>& args) {
    TaskOptions o;
    int exitCode = 0;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", every argument is taken as TASKFILE, even one that starts with '-'.
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options) {
            // TakeTaskOption may move i onto the option's value, so the loop's ++i then steps past
            // it.
            OptionTaken taken = TakeTaskOption(kName, args, &i, &o, &exitCode);
            if (taken == OptionTaken::Error) return exitCode;
            if (taken == OptionTaken::Yes) continue;
            // A lone "-" is not an unknown option: it falls through to TakeTaskFile and means
            // standard input.
            if (arg.size() > 1 && arg[0] == '-') return UsageError(kName, "unknown option '" + arg + "'");
        }
        if (!TakeTaskFile(kName, arg, &o, &exitCode)) return exitCode;
    }
    if (o.taskFile.empty()) return UsageError(kName, "no TASKFILE");
    std::u16string xml;
    // The file is read before the spool is opened, so a bad TASKFILE fails with 64 and leaves the
    // spool untouched.
    if (!ReadTaskFile(o.taskFile, &xml)) return UsageError(kName, "cannot read the task file '" + o.taskFile + "'");

    // DecideHandler may resolve a {CLSID} or a ProgID through COM, so COM is initialized only
    // around that call.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SpoolTask task;
    const bool decided = DecideHandler(kName, o, xml, &task.handler, &exitCode);
    CoUninitialize();
    if (!decided) return exitCode;
    task.name = BaseName(o.taskFile);
    task.inputs = o.inputs;
    task.taskGuid = o.taskGuid;

    Spool spool;
    if (!OpenSpool(kName, &spool, &exitCode)) return exitCode;
    // Submit fills task.id, and the id is the only thing printed on standard output. A spool
    // failure exits with 5 and prints the Win32 code on standard error.
    DWORD error = spool.Submit(&task, xml);
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "hearthline submit: cannot queue the task in '%s': error %u\n", Spool::Location().c_str(),
                     static_cast<unsigned>(error));
        return kSpoolUnusableExitCode;
    }
    std::printf("%s\n", task.id.c_str());
    return 0;
}

const SubCommand kSubmit{kName, "queue a task for the agent and print its id", kUsage, Submit};
// Its constructor runs during static start-up and adds kSubmit to the table that FindSubCommand
// searches.
SubCommandRegistration registration(kSubmit);

}  // namespace

}  // namespace hearthline
