// `hearthline cancel`: a queued task never runs; a running one is asked to stop by the agent.
#include <string>
#include <vector>

#include "hl/strings.h"
#include "qamutility/agentlog.h"
#include "spool_command.h"
#include "subcommand.h"

namespace hearthline {

namespace {

constexpr char kName[] = "cancel";
constexpr char kUsage[] =
    "usage: hearthline cancel ID\n"
    "\n"
    "Cancels the spooled task ID. A queued task becomes cancelled at once and never runs; the\n"
    "agent asks a running task's handler to stop, and the task's result is what the handler\n"
    "reports then.\n"
    "\n"
    "Exit status: 0 cancelled or asked to stop, 3 the task is no longer queued or running\n"
    "(done, failed, cancelled, pending-reboot), 4 no such task, 5 the spool cannot be used,\n"
    "64 usage error.\n";

int Cancel(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError(kName, "no ID");
    if (args.size() > 1) return UsageError(kName, "unexpected argument '" + args[1] + "'");
    const std::string& id = args[0];
    // A lone "-" is still taken as an ID; only longer words that begin with '-' are options.
    if (id.size() > 1 && id[0] == '-') return UsageError(kName, "unknown option '" + id + "'");
    Spool spool;
    int exitCode = 0;
    if (!OpenSpool(kName, &spool, &exitCode)) return exitCode;
    SpoolFolder folder;
    std::string state;
    // The loop runs Locate again after a lost rename. The cancel then acts on the state the agent
    // gave the task, for example running.
    while (spool.Locate(id, &folder, &state)) {
        if (state == "queued") {
            // The rename decides between this cancel and the agent's claim: one of them wins.
            if (spool.Move(id, SpoolFolder::Queued, SpoolFolder::Finished) != ERROR_SUCCESS) continue;
            // The entries hold VARIANTs, which are cleared once WriteResult has used them.
            std::vector<TaskParamList::Entry> cancelled = CancelledBeforeStart();
            spool.WriteResult(SpoolFolder::Finished, id, {"cancelled", 1}, S_OK, cancelled);
            for (TaskParamList::Entry& e : cancelled) VariantClear(&e.value);
            LogMessage(LOG_SEVERITY_INFORMATION, u"QamHubClient", u"Task %s cancelled before it started",
                       hl::Utf8ToUtf16(id));
            return 0;
        }
        // A running task is only flagged for the agent to stop. A failed request is reported as an
        // unusable spool (exit 5).
        if (state == "running") return spool.RequestCancel(id) == ERROR_SUCCESS ? 0 : kSpoolUnusableExitCode;
        // Any other state means the task is no longer queued or running: exit 3.
        return NotFinished(id, state);
    }
    // Reached when Locate finds the ID in no folder.
    return NoSuchTask(id);
}

const SubCommand kCancel{kName, "cancel a spooled task (queued: never runs; running: stopped)", kUsage, Cancel};
SubCommandRegistration registration(kCancel);

}  // namespace

}  // namespace hearthline
