// `hearthline`: the command-line agent. Dispatches to the sub-command named first.
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "subcommand.h"

namespace {

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: hearthline COMMAND [ARGS...]\n"
                 "\n"
                 "The command-line agent of Hearthline. Machine state (registry, logs) lives below\n"
                 "HEARTHLINE_ROOT when it is set, else below /.\n"
                 "\n"
                 "commands:\n");
    for (const hearthline::SubCommand* command : hearthline::SubCommands())
        std::fprintf(out, "  %-12s %s\n", command->name, command->summary);
    std::fprintf(out, "\nRun 'hearthline COMMAND --help' for the options of one command.\n");
}

bool EnvironmentNamesLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The agent works in the environment's locale; UTF-8 when the environment names none, since the
    // output of the scripts it runs is decoded in this locale and "C" would refuse every non-ASCII byte.
    if (!EnvironmentNamesLocale() || !std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");

    if (argc < 2) {
        PrintUsage(stderr);
        return hearthline::kUsageExitCode;
    }
    std::string name = argv[1];
    if (hearthline::IsHelpOption(name) || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    const hearthline::SubCommand* command = hearthline::FindSubCommand(name);
    if (!command) return hearthline::UsageError(nullptr, "unknown command '" + name + "'");
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (hearthline::IsHelpOption(arg)) {
            std::fputs(command->usage, stdout);
            return 0;
        }
    }
    return command->run(args);
}
