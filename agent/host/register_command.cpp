// `hearthline register` and `hearthline unregister`: the module's own registration entry points,
// and the agent's install folder.
#include <cstdio>
#include <string>
#include <vector>

#include "agent_install.h"
#include "agent_modules.h"
#include "result_output.h"
#include "subcommand.h"
#include "windows.h"

namespace hearthline {

namespace {

constexpr char kRegisterUsage[] =
    "usage: hearthline register [--module PATH]\n"
    "\n"
    "Registers the task-handler library: runs its DllRegisterServer (classes, ProgIDs, AppID and\n"
    "type library), then that of each of the agent's own modules beside hearthline (a missing one\n"
    "is skipped with a warning), and records the folder of the agent's programs as \"InstallDir\"\n"
    "under HKEY_LOCAL_MACHINE\\SOFTWARE\\Zenvar\\Zenvar Agent.\n"
    "\n"
    "  --module PATH  the library to register (default: Hearthline.so beside hearthline)\n"
    "\n"
    "Exit status: 0 registered, 1 registration failed, 64 usage error.\n";

constexpr char kUnregisterUsage[] =
    "usage: hearthline unregister [--module PATH]\n"
    "\n"
    "Removes the registrations of the agent's own modules beside hearthline (in reverse order) and\n"
    "of the task-handler library by running their DllUnregisterServer. Keys that other components\n"
    "share (HKCR\\CLSID, HKCR\\AppID, the agent's Plugin Objects) stay.\n"
    "\n"
    "  --module PATH  the library to unregister (default: Hearthline.so beside hearthline)\n"
    "\n"
    "Exit status: 0 unregistered, 1 unregistration failed, 64 usage error.\n";

// The module named by --module, or the one beside the program; false after a usage error.
bool ModuleArgument(const char* command, const std::vector<std::string>& args, std::u16string* module, int* exitCode) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--module") {
            if (i + 1 >= args.size()) {
                *exitCode = UsageError(command, "--module needs a path");
                return false;
            }
            value = args[++i];
        } else if (arg.rfind("--module=", 0) == 0) {
            value = arg.substr(9);
        } else {
            *exitCode = UsageError(command, (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") +
                                                arg + "'");
            return false;
        }
        if (value.empty()) {
            *exitCode = UsageError(command, "--module needs a path");
            return false;
        }
        *module = ArgumentToWide(value);
    }
    if (module->empty()) *module = ProgramFolder() + u"/Hearthline.so";
    return true;
}

// Loads the module and calls one of its registration entry points.
int CallEntryPoint(const char* command, const std::u16string& module, const char* entryPoint) {
    HMODULE library = LoadLibraryW(module.c_str());
    if (!library) {
        std::fprintf(stderr, "hearthline %s: cannot load %s (error %u)\n", command, Utf8(module).c_str(),
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, entryPoint));
    if (!fn) {
        std::fprintf(stderr, "hearthline %s: %s has no %s\n", command, Utf8(module).c_str(), entryPoint);
        FreeLibrary(library);
        return 1;
    }
    HRESULT hr = fn();
    FreeLibrary(library);
    if (FAILED(hr)) {
        std::fprintf(stderr, "hearthline %s: %s of %s failed: 0x%08X\n", command, entryPoint, Utf8(module).c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

// The entry point of each of the agent's own modules beside the program, in list order or reversed;
// a module that is not there is skipped with a warning. The first failure ends the walk.
int CallAgentModules(const char* command, const char* entryPoint, bool reversed) {
    const size_t count = sizeof kAgentModules / sizeof kAgentModules[0];
    for (size_t i = 0; i < count; ++i) {
        const std::u16string module = ProgramFolder() + u"/" + kAgentModules[reversed ? count - 1 - i : i];
        if (GetFileAttributesW(module.c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "hearthline %s: warning: %s is not there, skipped\n", command, Utf8(module).c_str());
            continue;
        }
        if (int rc = CallEntryPoint(command, module, entryPoint)) return rc;
    }
    return 0;
}

int RunRegister(const std::vector<std::string>& args) {
    std::u16string module;
    int exitCode = 0;
    if (!ModuleArgument("register", args, &module, &exitCode)) return exitCode;
    if (int rc = CallEntryPoint("register", module, "DllRegisterServer")) return rc;
    if (int rc = CallAgentModules("register", "DllRegisterServer", false)) return rc;
    LONG rc = WriteInstallDir(ProgramFolder());
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "hearthline register: cannot write InstallDir (error %d)\n", static_cast<int>(rc));
        return 1;
    }
    return 0;
}

int RunUnregister(const std::vector<std::string>& args) {
    std::u16string module;
    int exitCode = 0;
    if (!ModuleArgument("unregister", args, &module, &exitCode)) return exitCode;
    if (int rc = CallAgentModules("unregister", "DllUnregisterServer", true)) return rc;
    return CallEntryPoint("unregister", module, "DllUnregisterServer");
}

const SubCommand kRegister{"register", "register the task-handler library and the agent's install folder",
                           kRegisterUsage, RunRegister};
const SubCommand kUnregister{"unregister", "remove the task-handler library's registration", kUnregisterUsage,
                             RunUnregister};
SubCommandRegistration registerRegister(kRegister);
SubCommandRegistration registerUnregister(kUnregister);

}  // namespace

}  // namespace hearthline
