// The agent's spool: the tasks that `submit` queues and the agent runs, below the machine-state root
// in var/spool/hearthline, root's alone. A task is a folder named by its id that moves between the
// state folders by atomic renames, so whatever moment the agent dies at, a task is in one of them:
//   incoming/        being written by `submit` (never seen by the agent until it moves on)
//   queued/          waiting to start
//   running/         claimed by the agent
//   pending-reboot/  a restart task whose result says "@InProgress" "REBOOT"; runs again at the next start
//   finished/        done, failed or cancelled, with its result
//   cancel/          one empty file per running task that `cancel` asks the agent to stop
// A task folder holds task.xml (the task document, UTF-8), task.json (its description) and, once
// it has one, result: a line "STATE EXIT" followed by the results exactly as `run --json` prints them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "task_param_list.h"
#include "windows.h"

namespace hearthline {

enum class SpoolFolder { Incoming, Queued, Running, PendingReboot, Finished, Cancel };

// What a task is, as task.json holds it.
struct SpoolTask {
    std::string id;
    std::string order;    // the submission time, 20 digits, so that text order is submission order
    std::string handler;  // as given, or as the root element decided
    std::string name;     // the submitted file's base name, "-" for standard input
    std::u16string taskGuid;
    std::vector<std::pair<std::u16string, std::u16string>> inputs;
};

// The first line of a result.
struct ResultHeader {
    std::string state;  // done, failed, cancelled, pending-reboot
    int exitCode = 1;   // `run`'s exit status for the result
};

// True for an id as the spool makes them (a GUID without braces, lower case): nothing else names a
// path in it.
bool IsTaskId(const std::string& text);

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens the spool, making what is missing; every folder of it must be root's alone (checked from
    // "/" without following a link). False with one line for the user in *error.
    bool Open(std::string* error);
    // The spool's path, for messages.
    static std::string Location();

    std::u16string FolderPath(SpoolFolder folder) const;
    std::u16string TaskPath(SpoolFolder folder, const std::string& id) const;

    // Writes the task and queues it; sets its id and order. A Win32 error code.
    DWORD Submit(SpoolTask* task, const std::u16string& xml);
    // The task ids in a folder (sorted by name).
    std::vector<std::string> Ids(SpoolFolder folder) const;
    bool Holds(SpoolFolder folder, const std::string& id) const;
    // Renames the task folder; ERROR_FILE_NOT_FOUND when it is not in `from` (someone moved it first).
    DWORD Move(const std::string& id, SpoolFolder from, SpoolFolder to);
    DWORD ReadTask(SpoolFolder folder, const std::string& id, SpoolTask* task, std::u16string* xml) const;

    // Writes the result into the task's folder in one rename, replacing one that was there.
    DWORD WriteResult(SpoolFolder folder, const std::string& id, const ResultHeader& header, HRESULT hr,
                      const std::vector<TaskParamList::Entry>& results);
    bool ReadResultHeader(SpoolFolder folder, const std::string& id, ResultHeader* header) const;
    void RemoveResult(SpoolFolder folder, const std::string& id);
    // Copies the result's JSON (what follows its first line) to the sink; false when there is none.
    bool CopyResult(SpoolFolder folder, const std::string& id, FILE* out) const;

    // Where the task is and its state; false for an id the spool does not hold.
    bool Locate(const std::string& id, SpoolFolder* folder, std::string* state) const;

    DWORD RequestCancel(const std::string& id);
    void DropCancelRequest(const std::string& id);

private:
    HANDLE OpenResult(SpoolFolder folder, const std::string& id) const;

    std::vector<HANDLE> m_held;
    std::vector<std::u16string> m_paths;  // by SpoolFolder
};

// Results the agent writes itself: "@Success" false with the exception type and text.
std::vector<TaskParamList::Entry> AgentFailure(const std::u16string& exceptionType, const std::u16string& text);
// What a task cancelled before it started reports.
std::vector<TaskParamList::Entry> CancelledBeforeStart();
// "@InProgress" "REBOOT" among the results: the task runs again after the restart.
bool AwaitsReboot(const std::vector<TaskParamList::Entry>& results);

}  // namespace hearthline
