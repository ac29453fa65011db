// `hearthline keys init`: creates the agent's key store, which protected task fields are made and
// read with.
#include <cstdio>
#include <string>
#include <vector>

#include "qamutility/errortext.h"
#include "qamutility/key_store.h"
#include "result_output.h"
#include "subcommand.h"
#include "win32/core.h"

namespace hearthline {

namespace {

constexpr char kName[] = "keys";
constexpr char kUsage[] =
    "usage: hearthline keys init\n"
    "\n"
    "Creates the agent's key store (keystore in the agent's data folder, readable by root only)\n"
    "with a fresh AES key and a fresh legacy key. An existing store is never replaced: secrets\n"
    "protected with its keys would become unreadable.\n";

// Only the single word "init" is accepted. The usage message depends on whether any argument was
// given at all.
int RunKeys(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0] != "init")
        return UsageError(kName, args.empty() ? "which action? (init)" : "unknown arguments; the action is 'init'");
    // The path is taken before the store is created, so both the success and the failure messages
    // can name it.
    const std::string path = Utf8(KeyStorePath());
    DWORD error = CreateKeyStore();
    // Both codes count as an existing store. The command then exits 1 rather than replace it.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "hearthline keys: a key store already exists at %s; it is left unchanged\n", path.c_str());
        return 1;
    }
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "hearthline keys: cannot create the key store at %s: %s (%u)%s\n", path.c_str(),
                     Utf8(GetErrorText(error, 0, 1033)).c_str(), static_cast<unsigned>(error),
                     error == ERROR_ACCESS_DENIED ? "; only root may make it, in folders no other user can change" : "");
        return 1;
    }
    std::printf("created the key store %s\n", path.c_str());
    return 0;
}

const SubCommand kKeys{kName, "create the agent's key store", kUsage, &RunKeys};
const SubCommandRegistration kRegistration(kKeys);

}  // namespace

}  // namespace hearthline
