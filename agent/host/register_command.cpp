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
    "type library), records the agent's folder (where its modules and QamAgentDesktop.exe lie,\n"
    "beside libhearthline-platform.so) as \"InstallDir\" under\n"
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zenvar\\Zenvar Agent, then registers the agent's own COM\n"
    "modules found there (QamPowerService.so, QamTransport.so).\n"
    "\n"
    "  --module PATH  the library to register (default: Hearthline.so in the agent's folder)\n"
    "\n"
    "Exit status: 0 registered, 1 registration failed, 64 usage error.\n";

constexpr char kUnregisterUsage[] =
    "usage: hearthline unregister [--module PATH]\n"
    "\n"
    "Removes the registration of the agent's own COM modules in the agent's folder, then that of\n"
    "the task-handler library by running its DllUnregisterServer, then \"InstallDir\" when it\n"
    "names this agent's folder. Keys that other components share (HKCR\\CLSID, HKCR\\AppID, the\n"
    "agent's Plugin Objects) stay.\n"
    "\n"
    "  --module PATH  the library to unregister (default: Hearthline.so in the agent's folder)\n"
    "\n"
    "Exit status: 0 unregistered, 1 unregistration failed, 64 usage error.\n";

// The module named by --module, or the one in the agent's folder; false after a usage error.
bool ModuleArgument(const char* command, const std::vector<std::string>& args, std::u16string* module, int* exitCode) {
    // Both "--module PATH" and "--module=PATH" are accepted; when the option appears more than
    // once the last one wins.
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
            // 9 is the length of "--module=".
            value = arg.substr(9);
        } else {
            *exitCode = UsageError(command, (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") +
                                                arg + "'");
            return false;
        }
        // An empty path, as in "--module=", is refused rather than falling back to the default.
        if (value.empty()) {
            *exitCode = UsageError(command, "--module needs a path");
            return false;
        }
        *module = ArgumentToWide(value);
    }
    // Only when no --module was given does the default library in the agent's folder apply; the
    // caller passes `module` in empty.
    if (module->empty()) *module = AgentFolder() + u"/Hearthline.so";
    return true;
}

// Loads the module and calls one of its registration entry points.
int CallEntryPoint(const char* command, const std::u16string& module, const char* entryPoint) {
    // Loading the library into this process is what lets its own registration code run.
    HMODULE library = LoadLibraryW(module.c_str());
    if (!library) {
        std::fprintf(stderr, "hearthline %s: cannot load %s (error %u)\n", command, Utf8(module).c_str(),
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    // The entry point is called as a function with no arguments that returns an HRESULT.
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, entryPoint));
    if (!fn) {
        std::fprintf(stderr, "hearthline %s: %s has no %s\n", command, Utf8(module).c_str(), entryPoint);
        FreeLibrary(library);
        return 1;
    }
    HRESULT hr = fn();
    // The library is freed before hr is checked; hr is already a plain value by then.
    FreeLibrary(library);
    if (FAILED(hr)) {
        std::fprintf(stderr, "hearthline %s: %s of %s failed: 0x%08X\n", command, entryPoint, Utf8(module).c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

// Calls the entry point of each of the agent's own modules in the agent's folder (last first when
// `reverse`); a module that is not there is skipped with a warning.
int CallAgentModules(const char* command, const char* entryPoint, bool reverse) {
    // The number of entries in kAgentModules.
    const size_t count = sizeof kAgentModules / sizeof kAgentModules[0];
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        // With `reverse`, the index counts down: for two modules, i = 0 picks index 1 and i = 1
        // picks index 0.
        const std::u16string module = AgentFolder() + u"/" + kAgentModules[reverse ? count - 1 - i : i];
        // A missing module only prints a warning and leaves rc as it is.
        if (GetFileAttributesW(module.c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "hearthline %s: warning: %s is not there; skipped\n", command, Utf8(module).c_str());
            continue;
        }
        // One module's failure sets exit status 1, but the remaining modules are still tried.
        if (CallEntryPoint(command, module, entryPoint)) rc = 1;
    }
    return rc;
}

int RunRegister(const std::vector<std::string>& args) {
    std::u16string module;
    int exitCode = 0;
    if (!ModuleArgument("register", args, &module, &exitCode)) return exitCode;
    // The library is registered first; if that fails, nothing else happens and InstallDir stays
    // unwritten.
    if (int rc = CallEntryPoint("register", module, "DllRegisterServer")) return rc;
    // InstallDir is written before the agent modules are registered, and a failure here stops
    // before them.
    LONG rc = WriteInstallDir(AgentFolder());
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "hearthline register: cannot write InstallDir (error %d)\n", static_cast<int>(rc));
        return 1;
    }
    // The exit status is then that of the agent modules alone.
    return CallAgentModules("register", "DllRegisterServer", false);
}

int RunUnregister(const std::vector<std::string>& args) {
    std::u16string module;
    int exitCode = 0;
    if (!ModuleArgument("unregister", args, &module, &exitCode)) return exitCode;
    // Unregistering runs in the reverse order of register: agent modules (last first), then the
    // library, then InstallDir. A failure among the agent modules does not stop the rest.
    int agentModules = CallAgentModules("unregister", "DllUnregisterServer", true);
    // A failure in the library returns 1 before InstallDir is touched.
    if (CallEntryPoint("unregister", module, "DllUnregisterServer")) return 1;
    LONG rc = RemoveInstallDir(AgentFolder());
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "hearthline unregister: cannot remove InstallDir (error %d)\n", static_cast<int>(rc));
        return 1;
    }
    // The status of the agent modules is returned only once the library and InstallDir have both
    // succeeded.
    return agentModules;
}

const SubCommand kRegister{"register", "register the task-handler library and the agent's install folder",
                           kRegisterUsage, RunRegister};
const SubCommand kUnregister{"unregister", "remove the task-handler library's registration", kUnregisterUsage,
                             RunUnregister};
SubCommandRegistration registerRegister(kRegister);
SubCommandRegistration registerUnregister(kUnregister);

}  // namespace

}  // namespace hearthline
