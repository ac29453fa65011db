/*
 * Keeps the table of sub-commands that static registration objects fill at start-up. It gives
 * main() lookups into that table, along with shared helpers for usage errors, help options and
 * turning arguments into UTF-16. FindSubCommand walks the table in registration order; SubCommands
 * returns a sorted copy.
 */
#include "subcommand.h"

#include <algorithm>
#include <cstdio>

#include "win32/core.h"

namespace hearthline {

namespace {

// Registrations run during static start-up, in no fixed order across files.
std::vector<const SubCommand*>& Table() {
    // A function-local static is built on its first call, so a registration from any file's
    // initializer finds the table ready.
    static std::vector<const SubCommand*> table;
    return table;
}

}  // namespace

SubCommandRegistration::SubCommandRegistration(const SubCommand& command) { Table().push_back(&command); }

std::vector<const SubCommand*> SubCommands() {
    std::vector<const SubCommand*> sorted = Table();
    std::sort(sorted.begin(), sorted.end(),
              [](const SubCommand* a, const SubCommand* b) { return std::string(a->name) < b->name; });
    return sorted;
}

const SubCommand* FindSubCommand(const std::string& name) {
    // When two registrations share a name, the first one registered wins.
    for (const SubCommand* command : Table())
        if (name == command->name) return command;
    return nullptr;
}

int UsageError(const char* command, const std::string& message) {
    if (command) {
        std::fprintf(stderr, "hearthline %s: %s (see 'hearthline %s --help')\n", command, message.c_str(), command);
    } else {
        std::fprintf(stderr, "hearthline: %s (see 'hearthline --help')\n", message.c_str());
    }
    return kUsageExitCode;
}

bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

std::u16string ArgumentToWide(const std::string& arg) {
    if (arg.empty()) return {};
    int length = static_cast<int>(arg.size());
    // The first call only measures the result; the second converts into a buffer of that size. A
    // failed conversion also yields an empty string.
    int chars = MultiByteToWideChar(CP_ACP, 0, arg.data(), length, nullptr, 0);
    if (chars <= 0) return {};
    std::u16string wide(static_cast<size_t>(chars), u'\0');
    MultiByteToWideChar(CP_ACP, 0, arg.data(), length, wide.data(), chars);
    return wide;
}

}  // namespace hearthline
