// Environment blocks for processes started as a user: the account's own variables, then what PAM
// set for its logon, over this process's environment when asked.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "files/file_errors.h"
#include "hl/environment.h"
#include "hl/strings.h"
#include "security/accounts.h"
#include "security/pam_session.h"
#include "security/token_object.h"

extern char** environ;

using namespace hl;
using namespace hl::sec;

namespace {

using Variables = std::map<std::string, std::string>;

// Entries without '=' or with an empty name are skipped; a later entry of the same name replaces
// an earlier one.
void Put(Variables* vars, const std::string& entry) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    (*vars)[entry.substr(0, eq)] = entry.substr(eq + 1);
}

// The search path login(1) gives an account: ENV_SUPATH for root, ENV_PATH for others, from
// /etc/login.defs, with Debian's defaults.
std::string LoginPath(bool root) {
    // Defaults hold when the file or key is missing; the last matching line wins, and a "PATH="
    // prefix is stripped, so "ENV_PATH PATH=/usr/bin:/bin" gives "/usr/bin:/bin".
    std::string path = root ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                            : "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
    std::ifstream defs("/etc/login.defs");
    std::string line;
    while (std::getline(defs, line)) {
        std::istringstream fields(line);
        std::string key, value;
        if (!(fields >> key >> value) || key != (root ? "ENV_SUPATH" : "ENV_PATH")) continue;
        path = value.rfind("PATH=", 0) == 0 ? value.substr(5) : value;
    }
    return path;
}

}  // namespace

// Layers overwrite in order: this process's environment, then the account's values, then the
// logon's PAM variables.
BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
    if (!lpEnvironment) return FailWith(ERROR_INVALID_PARAMETER);
    Variables vars;
    if (bInherit) {
        // environ is read under the same lock that guards changes to it.
        std::lock_guard<std::mutex> g(EnvironmentLock());
        for (char** p = environ; p && *p; ++p) Put(&vars, *p);
    }
    if (hToken) {
        std::shared_ptr<Token> token = TokenFromHandle(hToken, TOKEN_QUERY);
        if (!token) return FALSE;
        UnixUser user;
        // A token whose uid has no account fails with ERROR_NONE_MAPPED.
        if (!UnixUserByUid(token->credentials.uid, &user)) return FailWith(ERROR_NONE_MAPPED);
        vars["HOME"] = user.home;
        vars["USER"] = user.name;
        vars["LOGNAME"] = user.name;
        vars["SHELL"] = user.shell.empty() ? "/bin/sh" : user.shell;
        vars["PATH"] = LoginPath(user.uid == 0);
        if (token->logon)
            for (const std::string& entry : token->logon->Environment()) Put(&vars, entry);
    } else if (!vars.count("PATH")) {
        vars["PATH"] = LoginPath(false);
    }

    std::u16string block;
    // The map keeps names sorted; each UTF-16 entry ends in its own NUL and one more NUL ends the
    // block.
    for (const auto& [name, value] : vars) {
        block += Utf8ToUtf16(name + "=" + value);
        block += u'\0';
    }
    // An empty block still becomes two NULs.
    if (block.empty()) block += u'\0';
    block += u'\0';
    // malloc pairs with the free in DestroyEnvironmentBlock.
    auto* out = static_cast<WCHAR*>(std::malloc(block.size() * sizeof(WCHAR)));
    if (!out) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, block.data(), block.size() * sizeof(WCHAR));
    *lpEnvironment = out;
    return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment) {
    if (!lpEnvironment) return FailWith(ERROR_INVALID_PARAMETER);
    std::free(lpEnvironment);
    return TRUE;
}
