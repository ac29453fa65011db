// What /proc tells about processes: the facts the session, process-list and process-handle calls
// need, read without following anything a process could redirect.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hl {

struct ProcessIdentity {
    uid_t uid = 0;      // real user
    pid_t parent = 0;   // 0 for the first process and kernel threads
    pid_t session = 0;  // the Linux session (getsid)
};

// False when the process does not exist (or has ended).
bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out);
// The ids of every process (thread-group leaders only), in ascending order.
std::vector<pid_t> ListProcessIds();

struct CodeMapping {
    uintptr_t start = 0;
    std::string path;
};
// The executable's path; false with errno set (ENOENT for kernel threads and ended processes,
// EACCES for processes the caller may not inspect).
bool ReadExecutablePath(pid_t pid, std::string* out);
// Every file mapped as code, once each by its first mapping, in address order.
bool ReadCodeMappings(pid_t pid, std::vector<CodeMapping>* out);

}  // namespace hl
