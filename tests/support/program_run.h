// Runs a built program of the project (hearthline, QamAgentDesktop.exe) as a child process in the
// current test root, the way a user or the agent would, and hands back what it printed.
#pragma once

#include <string>
#include <vector>

namespace hl_test {

struct ProgramRun {
    int exitCode = -1;  // -1 when the program could not be run or did not exit normally
    std::string out, err;
    bool timedOut = false;  // it outlasted the limit and was killed
};

// Standard input comes from the file stdinPath; standard output and error are collected. With a
// limit, a program still running after limitMs milliseconds is killed, so that a run that hangs
// fails its test instead of hanging it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdinPath = "/dev/null", int limitMs = -1);
// Writes content to a file below the current root and returns its path.
std::string WriteRootFile(const std::string& rel, const std::string& content);

}  // namespace hl_test
