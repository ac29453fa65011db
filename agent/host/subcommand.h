// The sub-commands of `hearthline`. Each one is defined in its own source file by a static
// SubCommandRegistration, which puts it into the table that main() dispatches on.
#pragma once

#include <string>
#include <vector>

namespace hearthline {

// Exit code of a command line that cannot be used as given (sysexits' EX_USAGE).
constexpr int kUsageExitCode = 64;

struct SubCommand {
    const char* name;
    const char* summary;  // one line for `hearthline --help`
    const char* usage;    // the full text of `hearthline NAME --help`
    // Runs with the arguments after the sub-command's name; returns the process exit code.
    int (*run)(const std::vector<std::string>& args);
};

class SubCommandRegistration {
public:
    explicit SubCommandRegistration(const SubCommand& command);
};

// Every registered sub-command, sorted by name.
std::vector<const SubCommand*> SubCommands();
const SubCommand* FindSubCommand(const std::string& name);

// Prints "hearthline[ COMMAND]: MESSAGE" and a pointer to the help on standard error; returns
// kUsageExitCode.
int UsageError(const char* command, const std::string& message);

// True for "--help" and "-h".
bool IsHelpOption(const std::string& arg);

// A command-line argument (in the locale's encoding, UTF-8 here) as UTF-16.
std::u16string ArgumentToWide(const std::string& arg);

}  // namespace hearthline
