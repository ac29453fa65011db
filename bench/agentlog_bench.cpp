// What a log record costs next to the bare open, append and close of the same bytes (no mutex, no
// formatting, no rotation), in one process and in four processes writing at once.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "qamutility/agentlog.h"

namespace {

// Each iteration of the four-process benchmarks forks kProcesses children that each write
// kRecordsPerProcess records, so one iteration counts 4 × 1000 = 4000 items.
constexpr int kProcesses = 4;
constexpr int kRecordsPerProcess = 1000;

std::string g_root;
std::string g_logFolder;
std::string g_logFile;
// Set in main from the log file's size after its first record; the baselines write this many 'x'
// bytes, so both sides of a pair move the same bytes per record.
size_t g_recordBytes = 0;
const std::u16string g_message(160, u'm');

void WriteLogRecord() { LogMessage(LOG_SEVERITY_INFORMATION, u"bench", u"record %s", g_message); }

void AppendBare(const std::string& path, const std::string& bytes) {
    // The file is opened and closed on every call, as the baseline's cost is meant to include
    // both; O_APPEND makes every forked writer add at the current end, and O_NOFOLLOW refuses a
    // symbolic link at the path.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
}

// Runs `body` in kProcesses children at once and waits for them all.
template <typename Body>
void InProcesses(Body body) {
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // _exit skips the parent's inherited atexit handlers and stdio buffers, which a child
            // leaving through exit would flush a second time.
            body(i);
            _exit(0);
        }
        children.push_back(pid);
    }
    // Children's exit statuses are not checked; the iteration ends when the last one has gone.
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

void BM_LogRecord_OneProcess(benchmark::State& state) {
    for (auto _ : state) WriteLogRecord();
    state.SetItemsProcessed(state.iterations());
}

void BM_LogRecord_OneProcess_Baseline(benchmark::State& state) {
    // Baseline file sits in the log's own folder, so both write to the same file system.
    std::string path = g_logFolder + "/bare-one.log", bytes(g_recordBytes, 'x');
    for (auto _ : state) AppendBare(path, bytes);
    state.SetItemsProcessed(state.iterations());
}

void BM_LogRecord_FourProcesses(benchmark::State& state) {
    for (auto _ : state)
        InProcesses([](int) {
            for (int n = 0; n < kRecordsPerProcess; ++n) WriteLogRecord();
        });
    state.SetItemsProcessed(state.iterations() * kProcesses * kRecordsPerProcess);
}

void BM_LogRecord_FourProcesses_Baseline(benchmark::State& state) {
    std::string path = g_logFolder + "/bare-four.log", bytes(g_recordBytes, 'x');
    for (auto _ : state)
        InProcesses([&](int) {
            for (int n = 0; n < kRecordsPerProcess; ++n) AppendBare(path, bytes);
        });
    state.SetItemsProcessed(state.iterations() * kProcesses * kRecordsPerProcess);
}

BENCHMARK(BM_LogRecord_OneProcess)->UseRealTime();
BENCHMARK(BM_LogRecord_OneProcess_Baseline)->UseRealTime();
// Milliseconds, since one iteration here is 4000 records across four processes.
BENCHMARK(BM_LogRecord_FourProcesses)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogRecord_FourProcesses_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/hl-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    setenv("HEARTHLINE_ROOT", g_root.c_str(), 1);
    g_logFolder = g_root + "/var/lib/Tollan/Tollan Agent/Logs";
    g_logFile = g_logFolder + "/Agent.log";

    // The baseline appends records as long as the log's own, in the log's own folder.
    WriteLogRecord();
    std::error_code ec;
    // One record is already in the log, so its size is one record's length; an error or zero size
    // exits with 1 before any benchmark runs.
    g_recordBytes = std::filesystem::file_size(g_logFile, ec);
    if (ec || g_recordBytes == 0) {
        std::fprintf(stderr, "bench_agentlog: the log wrote nothing to %s\n", g_logFile.c_str());
        return 1;
    }
    benchmark::AddCustomContext("record_bytes", std::to_string(g_recordBytes));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
