/*
 * Starts a built program with its standard input read from a file and its standard output and
 * error sent to the files "stdout" and "stderr" under the current root. It optionally kills the
 * program once a time limit passes, then reads both files back into the result.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "test_root.h"

extern char** environ;

namespace hl_test {

namespace {

// False when the process was still running after limitMs and has been killed.
bool EndsWithin(pid_t pid, int limitMs) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // A pidfd that cannot be opened counts as an ended process.
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    int ready;
    // Retries when a signal interrupts the wait; a result of 0 means the limit passed first.
    while ((ready = poll(&p, 1, limitMs)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (ready != 0) return true;
    // The caller's waitpid reaps the killed process, and WIFEXITED is then false, so exitCode
    // stays -1.
    kill(pid, SIGKILL);
    return false;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdinPath,
                      int limitMs) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Every run truncates the same two files, so a run's output replaces the last one's.
    const std::string outPath = RootPath("stdout"), errPath = RootPath("stderr");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProgramRun run;
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) == 0) {
        // Runs before waitpid so that the child is not yet reaped and its pidfd can still be
        // opened.
        if (limitMs >= 0) run.timedOut = !EndsWithin(pid, limitMs);
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

std::string WriteRootFile(const std::string& rel, const std::string& content) {
    const std::string path = RootPath(rel);
    // When the file cannot be opened, the path is returned all the same and nothing reports the
    // failure.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace hl_test
