// A child for the process tests, linked to the layer like every program of the system:
//   line                 writes the command line the layer gives it, then whether the variable
//                        that carried it is still set
//   breakaway FILE       starts "sleep 300" twice, once leaving its job, and writes
//                        "<pid or E<error>> <pid>" to FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hl/strings.h"
#include "win32/process.h"

namespace {

std::string Start(DWORD flags) {
    std::u16string line = u"sleep 300";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
        return "E" + std::to_string(GetLastError());
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::to_string(pi.dwProcessId);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "line") == 0) {
        std::printf("%s\n%s\n", hl::Utf16ToUtf8(GetCommandLineW()).c_str(),
                    std::getenv("HL_COMMAND_LINE") ? "set" : "unset");
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "breakaway") == 0) {
        const std::string away = Start(CREATE_BREAKAWAY_FROM_JOB);
        const std::string stays = Start(0);
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 2;
        std::fprintf(f, "%s %s\n", away.c_str(), stays.c_str());
        std::fclose(f);
        return 0;
    }
    return 1;
}
