#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "agentlog_config.h"
#include "agentlog_folder.h"
#include "agentlog_identity.h"
#include "agentlog_object.h"
#include "agentlog_record.h"
#include "hl/root.h"
#include "qamutility/singleton.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/sync.h"

namespace qam {

namespace {

constexpr DWORD kRereadIntervalMs = 60000;
constexpr DWORD kTeardownWaitMs = 2000;
constexpr DWORD kTeardownPollMs = 50;
constexpr DWORD kMaxFlagsVariableChars = 64;

// The log of the machine-state root in force. An agent process keeps one root for its life; a
// program that moves to another root (a test program gives each case its own) gets that root's log
// at its next record, as a process started there would. A log left behind is torn down but stays
// allocated, as the last one does at unload: a writer that obtained it just before finds it
// disabled instead of freed.
class LogOfRoot {
public:
    AgentLog& Current() {
        const std::string root = hl::MachineRoot();
        AgentLog* log = current_.load(std::memory_order_acquire);
        if (log && log->Root() == root) return *log;
        std::lock_guard<std::mutex> guard(lock_);
        log = current_.load(std::memory_order_acquire);
        if (log && (log->Root() == root || closed_)) return *log;
        if (log) {
            log->Teardown();
            retired_.push_back(log);
        }
        log = new AgentLog;
        if (closed_) log->Teardown();
        current_.store(log, std::memory_order_release);
        return *log;
    }

    void Teardown() {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        if (AgentLog* log = current_.load(std::memory_order_acquire)) log->Teardown();
    }

private:
    std::mutex lock_;
    bool closed_ = false;
    std::atomic<AgentLog*> current_{nullptr};
    // The logs left behind, held (never freed) so that they are kept on purpose, not lost.
    std::vector<AgentLog*> retired_;
};

void TeardownSingleton(LogOfRoot* logs) { logs->Teardown(); }

using AgentLogSingleton = Singleton<LogOfRoot, SINGLETON_PRIORITY_AGENT_LOG, &TeardownSingleton>;

}  // namespace

AgentLog& AgentLog::Instance() { return AgentLogSingleton::Instance().Current(); }

AgentLog* AgentLog::InstanceUnlessExiting() {
    LogOfRoot* logs = AgentLogSingleton::InstanceUnlessExiting();
    return logs ? &logs->Current() : nullptr;
}

AgentLog::AgentLog() : root_(hl::MachineRoot()) {
    processName_ = ExecutableFileName();
    hostNameUtf8_ = ToNarrow(PhysicalDnsHostName());
    processNameUtf8_ = ToNarrow(processName_);
    moduleNameUtf8_ = ToNarrow(ThisModuleFileName());
    nextReread_.store(GetTickCount() + kRereadIntervalMs);

    if (SetUpEventTracing()) {
        enabled_.store(1);
        return;
    }

    lowIntegrity_ = RunsAtLowIntegrity();
    OpenMutex();
    security_.Build(lowIntegrity_);
    ReadLimits();

    logFolder_ = ChooseLogFolder(processName_, lowIntegrity_);
    PrepareLogFolder(logFolder_, processName_, security_);
    std::u16string fileName = ReadLogFileName(processName_);
    logFilePath_ = hl::FormatW(u"%s/%s", logFolder_, fileName);
    std::u16string extension = PathFindExtensionW(fileName.c_str());
    std::u16string baseName = fileName.substr(0, fileName.size() - extension.size());
    rotationPattern_ = hl::FormatW(u"%s/%s*%s", logFolder_, baseName, extension);

    DWORD inherited = 0;
    if (ParseInheritedLogFlags(ReadEnvironment(kLogFlagsVariable, kMaxFlagsVariableChars), &inherited))
        logFlags_.store(inherited);

    generation_.Open();
    enabled_.store(1);
}

bool AgentLog::SetUpEventTracing() {
    if (ReadEnvironment(kEventTracingVariable, 1) != u"1") return false;
    logFlags_.store(kModeEventTracing);
    // Children started from here trace as well.
    SetEnvironmentVariableW(kLogFlagsVariable, hl::FormatW(u"%08X", kModeEventTracing).c_str());
    tracing_.Register();
    return true;
}

void AgentLog::OpenMutex() {
    LPCWSTR name = lowIntegrity_ ? kLowIntegrityAgentLogMutexName : kAgentLogMutexName;
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    if (!mutex && GetLastError() == ERROR_FILE_NOT_FOUND) {
        OpenToEveryone security;
        mutex = CreateMutexW(security.Get(), FALSE, name);
    }
    mutex_.store(mutex);
}

void AgentLog::ReadLimits() {
    LogLimits limits = ReadLogLimits(processName_, logFlags_.load());
    severityMask_.store(limits.severityMask);
    maxSizeKB_.store(limits.maxSizeKB);
    maxFiles_.store(limits.maxFiles);
    // Read here rather than when a file starts, where every other writer would wait for it.
    std::u16string header = ReadLogFileHeader();
    {
        std::lock_guard<std::mutex> guard(headerLock_);
        headerText_.swap(header);
    }
    nextReread_.store(GetTickCount() + kRereadIntervalMs);
}

DWORD AgentLog::RefreshedSeverityMask() {
    if (!enabled_.load()) return 0;
    bool generationChanged = generation_.Changed();
    if (generationChanged || static_cast<LONG>(GetTickCount() - nextReread_.load()) >= 0) ReadLimits();
    return severityMask_.load();
}

void AgentLog::Teardown() {
    if (tornDown_.exchange(true)) return;
    enabled_.store(0);
    for (DWORD waited = 0; activeWriters_.load() > 0 && waited < kTeardownWaitMs; waited += kTeardownPollMs)
        Sleep(kTeardownPollMs);
    // A writer that outlasted the wait may still be using the file; it is left open then.
    if (activeWriters_.load() == 0) CloseLogFile();
    security_.Release();
    tracing_.Unregister();
    generation_.Close();
    if (HANDLE mutex = mutex_.exchange(nullptr)) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

}  // namespace qam
