// A child for the process tests, linked to the layer like every program of the system:
//   line                 writes the command line the layer gives it, then whether the variable
//                        that carried it is still set
//   breakaway FILE       starts "sleep 300" twice, once leaving its job, and writes
//                        "<pid or E<error>> <pid>" to FILE
//   launch-and-exit FILE [wait]
//                        starts a shell that leaves a sleep behind (its pid in FILE) in a job that
//                        kills on close, the job's last handle held for the shell only, as the
//                        launcher does; exits as soon as it has seen the shell's exit code, or with
//                        "wait" as soon as its wait for the shell has returned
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

int LaunchAndExit(const std::string& pidFile, bool readCode) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return 3;
    std::u16string line = u"/bin/sh -c \"sleep 300 & echo $! > '" + hl::Utf8ToUtf16(pidFile) + u"'\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        return 4;
    HANDLE there = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), job, pi.hProcess, &there, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !AssignProcessToJobObject(job, pi.hProcess))
        return 5;
    CloseHandle(job);
    ResumeThread(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) return 6;
    DWORD code = 0;
    if (readCode) GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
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
    if (argc >= 3 && std::strcmp(argv[1], "launch-and-exit") == 0)
        return LaunchAndExit(argv[2], argc < 4 || std::strcmp(argv[3], "wait") != 0);
    return 1;
}
