// `hearthline queue`: the spooled tasks in submission order with their states.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "spool_command.h"
#include "subcommand.h"

namespace hearthline {

namespace {

constexpr char kName[] = "queue";
constexpr char kUsage[] =
    "usage: hearthline queue\n"
    "\n"
    "Lists the agent's spooled tasks in the order they were submitted, one line each:\n"
    "ID, STATE, HANDLER and NAME (the submitted file's base name, \"-\" for standard input),\n"
    "separated by tabs. STATE is queued, running, pending-reboot, done, failed or cancelled.\n"
    "\n"
    "Exit status: 0, 5 the spool cannot be used, 64 usage error.\n";

int Queue(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError(kName, "unexpected argument '" + args[0] + "'");
    Spool spool;
    int exitCode = 0;
    if (!OpenSpool(kName, &spool, &exitCode)) return exitCode;
    // One entry per task seen; `order` comes from the task file and is the sort key below, with
    // `id` breaking ties.
    struct Line {
        std::string order, id, state, handler, name;
    };
    std::vector<Line> lines;
    // Folders are walked one after another, so a task that moves between them during the walk can
    // be listed from both.
    for (SpoolFolder folder : {SpoolFolder::Queued, SpoolFolder::Running, SpoolFolder::PendingReboot, SpoolFolder::Finished}) {
        for (const std::string& id : spool.Ids(folder)) {
            SpoolTask task;
            SpoolFolder at;
            std::string state;
            // The state is taken from where the task lies now, not from the folder being walked,
            // so it is current even after a move.
            if (!spool.Locate(id, &at, &state)) continue;  // gone meanwhile
            spool.ReadTask(at, id, &task, nullptr);
            lines.push_back({task.order, id, state, task.handler, task.name});
        }
    }
    // Sorting by order, then id, puts entries with equal order and id next to each other, which
    // the duplicate skip below relies on.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    std::string previous;
    for (const Line& l : lines) {
        if (l.id == previous) continue;  // seen in two folders while it moved
        previous = l.id;
        std::printf("%s\t%s\t%s\t%s\n", l.id.c_str(), l.state.c_str(), l.handler.c_str(), l.name.c_str());
    }
    return 0;
}

const SubCommand kQueue{kName, "list the agent's spooled tasks and their states", kUsage, Queue};
SubCommandRegistration registration(kQueue);

}  // namespace

}  // namespace hearthline
