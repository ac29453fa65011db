// What the spool's commands (submit, result, queue, cancel, agent) share: opening the spool or
// saying why it cannot be used, and their exit statuses beyond `run`'s.
#pragma once

#include <cstdio>
#include <string>

#include "spool.h"

namespace hearthline {

constexpr int kNotFinishedExitCode = 3;
constexpr int kNoSuchTaskExitCode = 4;
// The spool cannot be used: not root's alone, or not there and not creatable.
constexpr int kSpoolUnusableExitCode = 5;

inline bool OpenSpool(const char* command, Spool* spool, int* exitCode) {
    std::string error;
    if (spool->Open(&error)) return true;
    std::fprintf(stderr, "hearthline %s: %s\n", command, error.c_str());
    *exitCode = kSpoolUnusableExitCode;
    return false;
}

inline int NoSuchTask(const std::string& id) {
    std::fprintf(stderr, "hearthline: no task %s\n", id.c_str());
    return kNoSuchTaskExitCode;
}

inline int NotFinished(const std::string& id, const std::string& state) {
    std::fprintf(stderr, "hearthline: task %s is %s\n", id.c_str(), state.c_str());
    return kNotFinishedExitCode;
}

}  // namespace hearthline
