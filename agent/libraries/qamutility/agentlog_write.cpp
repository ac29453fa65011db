#include <string>

#include "agentlog_config.h"
#include "agentlog_object.h"
#include "agentlog_outputs.h"
#include "agentlog_record.h"
#include "agentlog_rotation.h"
#include "qamutility/agentlog.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/security.h"
#include "win32/shlobj.h"
#include "win32/sync.h"

namespace qam {

class AgentLog::ActiveWriter {
public:
    explicit ActiveWriter(std::atomic<LONG>& count) : count_(count) { count_.fetch_add(1); }
    ~ActiveWriter() { count_.fetch_sub(1); }
    ActiveWriter(const ActiveWriter&) = delete;
    ActiveWriter& operator=(const ActiveWriter&) = delete;

private:
    std::atomic<LONG>& count_;
};

namespace {

// Someone who keeps planting entries under the log's name costs records only while they win every
// one of these rounds.
constexpr int kPlantedEntryAttempts = 4;

// The severity a record is written with, after the severity mode bits.
DWORD EffectiveSeverity(DWORD severity, DWORD modes) {
    DWORD mode = modes & kModeSeverityMask;
    if (mode == kModeEverythingTrace)
        severity = LOG_SEVERITY_TRACE;
    else if (mode == kModeErrorsAsInformation && severity <= LOG_SEVERITY_ERROR)
        severity = LOG_SEVERITY_INFORMATION;
    if (severity == 0) return LOG_SEVERITY_ERROR;
    return severity > LOG_SEVERITY_DEBUG ? LOG_SEVERITY_DEBUG : severity;
}

// The log file is shared by every user of the machine: a thread that impersonates writes it with
// the process's own identity and gets its user back afterwards. A thread that could not get its
// user back must hear of it, or it would go on as the process believing it is the user.
class ProcessIdentity {
public:
    ProcessIdentity() {
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token_)) {
            token_ = nullptr;
        } else if (!RevertToSelf()) {
            CloseHandle(token_);
            token_ = nullptr;
        }
    }
    ~ProcessIdentity() { Restore(); }
    ProcessIdentity(const ProcessIdentity&) = delete;
    ProcessIdentity& operator=(const ProcessIdentity&) = delete;

    // ERROR_SUCCESS, or why the thread could not return to its user.
    DWORD Restore() {
        if (!token_) return ERROR_SUCCESS;
        DWORD result = ERROR_SUCCESS;
        if (!ImpersonateLoggedOnUser(token_)) result = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
        CloseHandle(token_);
        token_ = nullptr;
        return result;
    }

private:
    HANDLE token_ = nullptr;
};

// The log mutex, held for a scope: an abandoned mutex counts as taken, a time-out as not.
class HeldMutex {
public:
    HeldMutex(HANDLE mutex, DWORD wait) {
        if (!mutex) return;
        DWORD result = WaitForSingleObject(mutex, wait);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) mutex_ = mutex;
    }
    ~HeldMutex() {
        if (mutex_) ReleaseMutex(mutex_);
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;
    explicit operator bool() const { return mutex_ != nullptr; }

private:
    HANDLE mutex_ = nullptr;
};

// Takes back a write cut short (a full disk), so no record is ever left in part. The log's handle
// may only append, so the cut is made through a second one, on the same file.
void TakeBack(const std::u16string& path, LONGLONG volume, LONGLONG index, ULONGLONG end) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(end);
    if (GetFileInformationByHandle(file, &info) && info.dwVolumeSerialNumber == volume &&
        (static_cast<LONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == index &&
        SetFilePointerEx(file, position, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    CloseHandle(file);
}

}  // namespace

DWORD AgentLog::Write(DWORD severity, LPCWSTR source, LPCWSTR message) {
    if (!message || !*message) return ERROR_SUCCESS;
    DWORD flags = logFlags_.load();
    bool flagsGiven = flags != kNoLogFlags;
    DWORD modes = flagsGiven ? flags : severity;
    DWORD level = EffectiveSeverity(severity & 0xFF, modes);
    if ((modes & kModeOutputMask) == kModeEventTracing) {
        tracing_.Trace(level, source, message);
        return ERROR_SUCCESS;
    }

    // Counted before the enabled flag is read, so teardown either sees this writer or this writer
    // sees teardown.
    ActiveWriter writer(activeWriters_);
    if (!enabled_.load()) return ERROR_SUCCESS;
    DWORD mask = RefreshedSeverityMask() | (flagsGiven ? flags & 0xFF : 0);
    if (!(level & mask) || (modes & kModeSilent)) return ERROR_SUCCESS;

    if (modes & kModeConsole) {
        HeldMutex held(mutex_.load(), mutexWait_);
        if (!held) return ERROR_SUCCESS;
        WriteConsoleRecord(level, source, message);
    }
    if (modes & kModeInstallLog) {
        HeldMutex held(mutex_.load(), mutexWait_);
        if (!held) return ERROR_SUCCESS;
        WriteInstallLogRecord(level, source, message);
    }
    if (!source || logFolder_.empty() || maxFiles_.load() == 0 || maxSizeKB_.load() == 0) return ERROR_SUCCESS;
    // All but the time is built before the mutex is taken, so other writers wait only for the file.
    EventStamp stamp = StampWriter(level, hostNameUtf8_, moduleNameUtf8_, processNameUtf8_);
    const PreparedEventRecord record = PrepareEventRecord(stamp, source, message);
    HeldMutex held(mutex_.load(), mutexWait_);
    if (!held) return ERROR_SUCCESS;
    ProcessIdentity identity;
    AppendRecord(stamp, record);
    return identity.Restore();
}

HANDLE AgentLog::OpenLogFile(ULONGLONG* size) {
    // Every user may add entries to the log folder: what sits under the log's name may be a FIFO,
    // a device, a folder or a link planted there. Opening never waits and never follows a link;
    // anything but a file is moved aside under a rotated name, and the log starts afresh. The
    // handle may only append, so each write lands at the end whatever else wrote there.
    for (int attempt = 0; attempt < kPlantedEntryAttempts; ++attempt) {
        HANDLE file = CreateFileW(logFilePath_.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, security_.File(), OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_INVALID_HANDLE;
        if (file != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileInformationByHandle(file, &info) && IsRegularFileEntry(info.dwFileAttributes)) {
                fileVolume_ = info.dwVolumeSerialNumber;
                fileIndex_ = static_cast<LONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
                *size = static_cast<ULONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
                return file;
            }
            CloseHandle(file);
        }
        if (error == ERROR_PATH_NOT_FOUND || !MoveNonFileAside(logFilePath_)) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

void AgentLog::CloseLogFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool AgentLog::OpenCurrentLogFile(ULONGLONG* size) {
    CloseLogFile();
    HANDLE file = OpenLogFile(size);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        int created = SHCreateDirectoryExW(nullptr, logFolder_.c_str(), security_.Folder());
        if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) return false;
        file = OpenLogFile(size);
    }
    file_ = file;
    return file_ != INVALID_HANDLE_VALUE;
}

bool AgentLog::CurrentLogFile(ULONGLONG* size) {
    if (file_ != INVALID_HANDLE_VALUE) {
        // One look at the name tells both whether it is still this file and how long it is.
        FILE_STAT_BASIC_INFORMATION named{};
        if (GetFileInformationByName(logFilePath_.c_str(), FileStatBasicByNameInfo, &named, sizeof named) &&
            IsRegularFileEntry(named.FileAttributes) && named.VolumeSerialNumber.QuadPart == fileVolume_ &&
            named.FileId.QuadPart == fileIndex_) {
            *size = static_cast<ULONGLONG>(named.EndOfFile.QuadPart);
            return true;
        }
    }
    return OpenCurrentLogFile(size);
}

std::u16string AgentLog::HeaderText() {
    std::lock_guard<std::mutex> guard(headerLock_);
    return headerText_;
}

void AgentLog::AppendRecord(EventStamp& stamp, const PreparedEventRecord& record) {
    ULONGLONG size = 0;
    if (!CurrentLogFile(&size)) return;
    if (size > static_cast<ULONGLONG>(maxSizeKB_.load()) * 1024) {
        CloseLogFile();
        if (!RotateLogFile(logFilePath_, rotationPattern_, maxFiles_.load())) return;
        if (!OpenCurrentLogFile(&size)) return;
    }

    StampTime(stamp);
    std::string bytes;
    if (size == 0) {
        std::u16string header = HeaderText();
        if (!header.empty()) bytes = BuildHeaderRecord(stamp, header);
    }
    bytes += CompleteEventRecord(record, stamp);
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written != 0)
        TakeBack(logFilePath_, fileVolume_, fileIndex_, size);
}

}  // namespace qam
