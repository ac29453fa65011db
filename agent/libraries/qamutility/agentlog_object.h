// AgentLog: the process-wide writer of the shared "Agent.log". Each record is appended under the
// machine-wide log mutex, so that every agent process can write and rotate the same file. The file
// stays open between records; under the mutex each record checks that the log's name still names
// that file (another process may have rotated it) and opens the name afresh when it does not.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "agentlog_generation.h"
#include "agentlog_record.h"
#include "agentlog_security.h"
#include "agentlog_tracing.h"
#include "win32/types.h"

namespace qam {

// Mode bits of a write's severity argument (or of the log flags, which take their place when set).
constexpr DWORD kModeSeverityMask = 0x00F00000u;
constexpr DWORD kModeEverythingTrace = 0x00100000u;
constexpr DWORD kModeErrorsAsInformation = 0x00200000u;
constexpr DWORD kModeOutputMask = 0x0F000000u;
constexpr DWORD kModeInstallLog = 0x01000000u;
constexpr DWORD kModeSilent = 0x02000000u;
constexpr DWORD kModeConsole = 0x04000000u;
constexpr DWORD kModeEventTracing = 0x08000000u;

inline constexpr char16_t kAgentLogMutexName[] = u"Global\\AGENTLOGMUTEX";
inline constexpr char16_t kLowIntegrityAgentLogMutexName[] = u"Global\\AGENTLOGMUTEX_Low";

class AgentLog {
public:
    // Reads the configuration and opens what every record needs; never fails (a log that could not
    // be set up drops its records).
    AgentLog();
    ~AgentLog() { Teardown(); }
    AgentLog(const AgentLog&) = delete;
    AgentLog& operator=(const AgentLog&) = delete;

    // The process's log of the machine-state root in force, created on first use and torn down at
    // module unload.
    static AgentLog& Instance();
    // Null once the process is exiting and the log is gone: the record is dropped, the process
    // ends with its own exit code.
    static AgentLog* InstanceUnlessExiting();

    // Writes one record with this process's and thread's identity. A record that cannot be written
    // is dropped; ERROR_SUCCESS unless an impersonating thread could not get its user back after the
    // write (it then runs as the process), which the result names.
    DWORD Write(DWORD severity, LPCWSTR source, LPCWSTR message);

    // Stops writing: waits up to 2000 ms for writers still busy, then lets go of everything.
    void Teardown();

    // The machine-state root this log was made for.
    const std::string& Root() const { return root_; }
    const std::u16string& LogFilePath() const { return logFilePath_; }
    const std::u16string& RotationPattern() const { return rotationPattern_; }

private:
    class ActiveWriter;

    bool SetUpEventTracing();
    void OpenMutex();
    void ReadLimits();
    DWORD RefreshedSeverityMask();
    HANDLE OpenLogFile(ULONGLONG* size);
    // The following run with the mutex held.
    // The open log file and its size, opened afresh when the name no longer names the file held.
    bool CurrentLogFile(ULONGLONG* size);
    bool OpenCurrentLogFile(ULONGLONG* size);
    void CloseLogFile();
    // Rotates when the file is full, then appends the record, stamped now.
    void AppendRecord(EventStamp& stamp, const PreparedEventRecord& record);
    std::u16string HeaderText();

    const std::string root_;
    std::u16string logFilePath_;
    std::u16string rotationPattern_;
    std::u16string logFolder_;
    std::u16string processName_;
    // As every record writes them.
    std::string hostNameUtf8_;
    std::string processNameUtf8_;
    std::string moduleNameUtf8_;

    std::atomic<DWORD> maxSizeKB_{100};
    std::atomic<DWORD> maxFiles_{20};
    std::atomic<DWORD> severityMask_{0};
    std::atomic<DWORD> nextReread_{0};

    // The header text that opens each new file, read with the limits.
    std::mutex headerLock_;
    std::u16string headerText_;

    // Used only with the mutex held.
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG fileVolume_ = 0;
    LONGLONG fileIndex_ = 0;

    std::atomic<HANDLE> mutex_{nullptr};
    DWORD mutexWait_ = 1000;

    std::atomic<LONG> enabled_{0};
    std::atomic<LONG> activeWriters_{0};
    std::atomic<DWORD> logFlags_{0xFFFFFFFFu};
    std::atomic<bool> tornDown_{false};

    LogSecurity security_;
    bool lowIntegrity_ = false;
    ConfigurationGeneration generation_;
    LogTraceProvider tracing_;
};

}  // namespace qam
