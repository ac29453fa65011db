// `hearthline result`: prints a spooled task's results as `run --json` prints them.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "result_output.h"
#include "spool_command.h"
#include "subcommand.h"
#include "task_options.h"

namespace hearthline {

namespace {

constexpr char kName[] = "result";
constexpr char kUsage[] =
    "usage: hearthline result ID [--wait] [--timeout SECONDS]\n"
    "\n"
    "Prints the results of the spooled task ID exactly as 'hearthline run --json' prints them.\n"
    "\n"
    "  --wait              waits until the task has a result (it is done, failed, cancelled, or\n"
    "                      pending-reboot)\n"
    "  --timeout SECONDS   waits at most this long (implies --wait)\n"
    "\n"
    "A task pending a reboot has a result that says \"@InProgress\" \"REBOOT\": it is printed, and\n"
    "the task counts as not finished.\n"
    "\n"
    "Exit status: as 'hearthline run' for the result (0 success, 1 failed, 2 no handler or Run\n"
    "failed); 3 not finished (queued, running or pending-reboot); 4 no such task; 5 the spool cannot\n"
    "be used; 64 usage error.\n";

// pending-reboot is not in this set: it has a result, but the task is not finished.
bool Finished(const std::string& state) { return state == "done" || state == "failed" || state == "cancelled"; }

int Result(const std::vector<std::string>& args) {
    std::string id;
    bool wait = false;
    // -1 means no timeout, so waiting goes on until the task has a result.
    long long timeoutMs = -1;
    int exitCode = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Compared on the part before '=', so "--timeout=5" matches as well as "--timeout"
        // followed by a value.
        const std::string option = arg.substr(0, arg.find('='));
        if (arg == "--wait") {
            wait = true;
        } else if (option == "--timeout") {
            std::string value;
            if (!NextOptionValue(kName, args, &i, option, &value, &exitCode)) return exitCode;
            char* end = nullptr;
            errno = 0;
            // An empty value is made -1 so the check below refuses it.
            const double seconds = value.empty() ? -1 : std::strtod(value.c_str(), &end);
            // !(seconds >= 0) also refuses NaN, and the upper limit refuses "inf". 4.0e6 s is
            // 4.0e9 ms, which still fits the DWORD wait time used below.
            if (errno || !end || *end || !(seconds >= 0) || seconds > 4.0e6)
                return UsageError(kName, "--timeout needs seconds, not '" + value + "'");
            // Rounded to milliseconds: 1.5 becomes 1500.
            timeoutMs = std::llround(seconds * 1000);
            wait = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(kName, "unknown option '" + arg + "'");
        } else if (id.empty()) {
            id = arg;
        } else {
            return UsageError(kName, "more than one ID ('" + id + "', '" + arg + "')");
        }
    }
    if (id.empty()) return UsageError(kName, "no ID");

    Spool spool;
    if (!OpenSpool(kName, &spool, &exitCode)) return exitCode;
    // Watched before each look, so a task that ends between the look and the wait wakes it.
    HANDLE changes[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    if (wait) {
        // Only the Finished and PendingReboot folders are watched, since a task that has a result
        // lies in one of them. A handle that cannot be made stays INVALID_HANDLE_VALUE.
        changes[0] = FindFirstChangeNotificationW(spool.FolderPath(SpoolFolder::Finished).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME);
        changes[1] = FindFirstChangeNotificationW(spool.FolderPath(SpoolFolder::PendingReboot).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME);
    }
    // With no timeout the deadline is 0 and is never consulted.
    const ULONGLONG deadline = timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    SpoolFolder folder;
    std::string state;
    for (;;) {
        if (!spool.Locate(id, &folder, &state)) {
            exitCode = NoSuchTask(id);
            break;
        }
        if (Finished(state) || state == "pending-reboot") {
            ResultHeader header;
            // With a header, the stored result is copied out unchanged and the header supplies the
            // exit code.
            if (spool.ReadResultHeader(folder, id, &header)) {
                spool.CopyResult(folder, id, stdout);
            } else {
                // Cancelled a moment ago by a `cancel` that has yet to write what it writes here.
                std::vector<TaskParamList::Entry> cancelled = CancelledBeforeStart();
                WriteResultsAsJson(S_OK, cancelled, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
                for (TaskParamList::Entry& e : cancelled) VariantClear(&e.value);
                // A task cancelled before start counts as failed, exit status 1.
                header.exitCode = 1;
            }
            // A task pending a reboot has its result printed but still gets the not-finished exit
            // status.
            exitCode = Finished(state) ? header.exitCode : NotFinished(id, state);
            break;
        }
        const ULONGLONG now = GetTickCount64();
        // Without --wait the task is looked up only once.
        if (!wait || (timeoutMs >= 0 && now >= deadline)) {
            exitCode = NotFinished(id, state);
            break;
        }
        // A change notification that could not be made leaves a short poll.
        const DWORD slice = changes[0] == INVALID_HANDLE_VALUE || changes[1] == INVALID_HANDLE_VALUE ? 100 : INFINITE;
        // With a timeout, the wait is the time left to the deadline, capped at the slice; a capped
        // wait of INFINITE therefore waits exactly the time left.
        DWORD ms = timeoutMs < 0 ? slice : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, slice));
        if (slice == INFINITE) {
            // The wait's result does not matter: a change and a timeout both lead back to Locate.
            // Both handles are re-armed so that the next change signals again.
            WaitForMultipleObjects(2, changes, FALSE, ms);
            FindNextChangeNotification(changes[0]);
            FindNextChangeNotification(changes[1]);
        } else {
            Sleep(ms);
        }
    }
    // Both watch handles are closed on every exit path from the loop.
    for (HANDLE h : changes)
        if (h != INVALID_HANDLE_VALUE) FindCloseChangeNotification(h);
    return exitCode;
}

const SubCommand kResult{kName, "print a spooled task's results (as run --json)", kUsage, Result};
SubCommandRegistration registration(kResult);

}  // namespace

}  // namespace hearthline
