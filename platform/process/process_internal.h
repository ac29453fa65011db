// What the files of the process area share: the argument rules, the program search, the record of
// a child this process started, the watcher that reaps children and releases what their ended
// processes held, and the job objects.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel_object.h"
#include "hl/process_handle.h"
#include "win32/process.h"

namespace hl::proc {

// ---- command lines ----------------------------------------------------------------------------
// The two Windows ways of splitting a line, which differ only in runs of consecutive quotes:
// CommandLineToArgvW's (Shell), and the C runtime's that a Windows program's main() receives
// (CRuntime, where a doubled quote inside quotes is one literal quote and the string goes on).
// Process creation hands exec the words a Windows program would see in its argv.
enum class ArgumentRules { Shell, CRuntime };
// The words of a command line (the first word has rules of its own, the same under both).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line, ArgumentRules rules);
// One argument quoted so that SplitCommandLine gives it back unchanged under either rules; `first` uses the rule of a
// program name, which knows no backslash escapes.
std::u16string QuoteArgument(std::u16string_view arg, bool first);
// The variable that carries a child's exact command line; the layer reads and removes it at start.
inline constexpr const char kCommandLineVariable[] = "HL_COMMAND_LINE";
inline constexpr size_t kCommandLinePidDigits = 10;

// ---- program search ---------------------------------------------------------------------------
// `name` holding "/" is checked as it is; otherwise the first folder of `path` (":"-separated; null:
// the process's PATH) that holds a file of that name (not a folder). nullopt when none does.
std::optional<std::string> FindProgram(const std::string& name, const std::optional<std::string>& path);

// ---- children ---------------------------------------------------------------------------------
// A process this process started: only the layer reaps it, exactly once, whoever asks first (an exit
// code query or the watcher once the process has ended).
struct ChildState {
    ChildState(pid_t pid, int pidfd, int resumeFd) : pid(pid), pidfd(pidfd), resumeFd(resumeFd) {}
    ~ChildState();
    ChildState(const ChildState&) = delete;
    ChildState& operator=(const ChildState&) = delete;

    // Reaps the process if it has ended, closing what was held for it; true (and the code) once it
    // is reaped.
    bool ReapIfEnded(DWORD* exitCode);
    // Keeps `object` open until the child is reaped; false when it has been already.
    bool Hold(std::shared_ptr<KernelObject> object);

    const pid_t pid;
    const int pidfd;
    std::mutex lock;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;  // TerminateProcess sent the kill
    DWORD terminateCode = 0;
    int resumeFd;  // write end the suspended child waits on; -1 once resumed
    std::vector<std::shared_ptr<KernelObject>> held;  // job handles handed to the child
};

// The process handle of a child: an ordinary process object that also knows the child's record.
class ChildProcess : public ProcessObject {
public:
    ChildProcess(std::shared_ptr<ChildState> state, int pidfd, DWORD access)
        : ProcessObject(state->pid, pidfd, access), state_(std::move(state)) {}
    const std::shared_ptr<ChildState>& State() const { return state_; }
    // Job handles may be handed to the child: they stay open until it ends.
    HANDLE AcceptDuplicate(std::shared_ptr<KernelObject> object) override;
    // A wait that sees the end reaps the child, so what it held is closed before the wait returns.
    bool ConsumeSignal() override;

private:
    std::shared_ptr<ChildState> state_;
};

// The handle of a child's main thread: ResumeThread lets a suspended child go on to its program.
class ChildThread : public KernelObject {
public:
    explicit ChildThread(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
    DWORD Wait(DWORD ms) override;
    int PollFd() const override { return state_->pidfd; }
    bool ConsumeSignal() override;
    const std::shared_ptr<ChildState>& State() const { return state_; }

private:
    std::shared_ptr<ChildState> state_;
};

// The watcher thread: reaps every child once it ends (also when no handle is left, or nobody asks);
// removes job groups once they are empty.
void WatchChild(std::shared_ptr<ChildState> child);
void RemoveGroupWhenEmpty(const std::string& dir);
// Removes an empty job group with the empty job groups inside it; false while any is in use.
bool RemoveGroupTree(const std::string& dir);

// ---- jobs -------------------------------------------------------------------------------------
// Job groups are named "hl-job-<creating process>-<n>".
inline constexpr char kJobPrefix[] = "hl-job-";
// A job: a cgroup v2 group under this process's own when one can be made, else the process groups
// of its members. Closing its last handle kills the members when its limits ask for it.
class JobObject : public KernelObject {
public:
    ~JobObject() override;
    void KillMembers();

    std::mutex lock;
    std::string dir;  // the group's folder; empty for a job of process groups
    DWORD limits = 0;
    // Process-group jobs: the groups of the members (pgid 0: the member alone), each with a pidfd
    // of the member that was assigned, which names it even after its id is reused.
    struct Member {
        pid_t pgid;
        int pidfd;
    };
    std::vector<Member> members;
};
// Where a child of this process must go when it leaves this process's job: the folder of the group
// it moves into, or "" when this process is in no job. ERROR_ACCESS_DENIED when its job forbids it.
// `asked` tells whether the creator asked for it (CREATE_BREAKAWAY_FROM_JOB); a job that lets
// children leave silently sends them out unasked.
bool BreakAwayTarget(bool asked, std::string* dir, DWORD* error);
// Tests: make jobs as process groups, as when no cgroup can be made.
void UseProcessGroupJobs(bool on);
// The cgroup folder of a job, "" for one made as process groups (tests look into it).
std::string JobGroupFolder(HANDLE job);

}  // namespace hl::proc
