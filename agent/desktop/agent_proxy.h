// The /AgentProxy invocation, started by the library's launcher when a task collects output:
//   "<install dir>/QamAgentDesktop.exe" /AgentProxy <output pipe> <error pipe> <command line>
// The program runs the command line and passes what it prints to the agent through the two named
// pipes, standard output to the first and standard error to the second, then ends with the
// command's exit code. A command that cannot be started is reported on the error pipe in the form
// of ProxyStartReport.h instead of any output.
#pragma once

#include <string>

#include "win32/types.h"

struct AgentProxyCommandLine {
    std::u16string outputPipe;
    std::u16string errorPipe;
    std::u16string command;  // verbatim: the launcher pastes the task's command line unchanged
};

// Splits a whole command line (program word included, "/AgentProxy" in any case); false when a
// part is missing.
bool ParseAgentProxyCommandLine(LPCWSTR commandLine, AgentProxyCommandLine& parts);
// Runs the mode for this process's command line and returns the exit code to end with: the
// command's own, or the Win32 error that kept it from running.
DWORD RunAgentProxy(LPCWSTR commandLine);
