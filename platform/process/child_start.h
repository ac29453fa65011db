// What a new process does between its creation and exec, on memory the parent prepared: plain
// values and pointers only, so that it makes nothing but raw system calls (no library code, no
// sanitizer runtime whose locks another thread of the parent may have held at the copy).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace hl::proc {

// What the child reports through its status pipe before exec: the step that failed and its errno,
// or kReady when it waits suspended. A successful exec closes the pipe without a word.
enum Step : int32_t { kReady = 0, kSetup = 1, kDirectory = 2, kCredentials = 3, kProgram = 4 };
struct Report {
    int32_t step;
    int32_t error;
};

struct ChildSteps {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    char* pidDigits = nullptr;  // inside the command-line variable; the child writes its id there
    const char* directory = nullptr;  // null: the parent's
    int stdFds[3] = {0, 1, 2};
    bool newSession = false;
    bool ownGroup = false;
    bool setCredentials = false;
    bool regain = false;  // the creating thread impersonates: back to the process's user first
    uid_t regainUid = 0;
    bool setGroups = false;
    const gid_t* groups = nullptr;
    size_t groupCount = 0;
    gid_t gid = 0;
    uid_t uid = 0;
    bool suspended = false;
    int statusFd = -1;
    int resumeFd = -1;
};

// Runs in the new process and never returns: exec, or exit 127 after reporting the failed step.
[[noreturn]] void RunChild(const ChildSteps& steps);

// Makes the new process, which runs RunChild(steps); `group` (or -1) is the folder descriptor of the
// cgroup it starts in. Its id, its pidfd in *pidfd, no exit signal; -1 and errno when none was made.
// The caller blocks every signal around the call, so that no handler of its own runs in the child.
long StartChild(const ChildSteps& steps, int group, int* pidfd);

}  // namespace hl::proc
