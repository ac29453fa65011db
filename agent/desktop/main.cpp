// QamAgentDesktop.exe: the agent's desktop program.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_proxy.h"
#include "desktop_access.h"
#include "win32/core.h"
#include "win32/process.h"

namespace {

std::u16string Wide(const char* text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");

    // The command after the pipe names is taken from the line as the launcher wrote it, never from
    // the split arguments: joining those again would lose the command's own quoting.
    if (argc >= 2 && _wcsicmp(Wide(argv[1]).c_str(), u"/AgentProxy") == 0)
        return static_cast<int>(RunAgentProxy(GetCommandLineW()));

    if (argc != 2) {
        std::fputs("usage: QamAgentDesktop.exe USER-SID\n", stderr);
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD error = GrantDesktopAccess(Wide(argv[1]).c_str());
    if (error == ERROR_SUCCESS) return 0;
    // An exit status holds 8 bits here; the reason goes to standard error, the status says "bad argument".
    std::fprintf(stderr, "QamAgentDesktop.exe: no account for '%s' (error %u)\n", argv[1], error);
    return ERROR_INVALID_PARAMETER;
}
