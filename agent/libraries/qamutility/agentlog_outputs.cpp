/*
 * Writes records to two side outputs: a tab-separated line on stdout and a dated line appended to
 * the install log. The install log is opened and closed for each record. Its path is cached in a
 * singleton and worked out again when the machine-state root changes; once that singleton is gone
 * during exit, install records are dropped.
 */
#include "agentlog_outputs.h"

#include <cstdio>
#include <mutex>

#include "agentlog_record.h"
#include "hl/root.h"
#include "qamutility/file_utils.h"
#include "qamutility/singleton.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/shlobj.h"

namespace qam {

namespace {

// Upper bound, in bytes, of one install log line, enforced with CutUtf8.
constexpr size_t kMaxInstallLogLineBytes = 16645;

// Worked out again only when the machine-state root has changed (see the agent log's own).
class InstallLogLocation {
public:
    std::u16string Path() {
        std::string root = hl::MachineRoot();
        std::lock_guard<std::mutex> guard(lock_);
        // The root is compared on every call, under the lock, so concurrent callers never see a
        // half-updated path.
        if (path_.empty() || root != root_) {
            std::u16string agent;
            if (SUCCEEDED(AgentDataFolder(&agent)))
                path_ = hl::FormatW(u"%ls/InstallLogs/%ls.log", agent, u"QAMHUBC");
            else
                path_ = hl::FormatW(u"/QamInstallLogs/%ls.log", u"QAMHUBC");
            root_ = std::move(root);
        }
        // Returned by value so the caller uses it after the lock is released.
        return path_;
    }

private:
    std::mutex lock_;
    std::string root_;
    std::u16string path_;
};

using InstallLogLocationSingleton = Singleton<InstallLogLocation, SINGLETON_PRIORITY_INSTALL_LOG_PATH>;

HANDLE OpenForAppending(const std::u16string& path) {
    // OPEN_ALWAYS creates a missing file, and FILE_APPEND_DATA lands each write at the end. Shared
    // write access lets other processes append at the same time.
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::u16string InstallLogPath() {
    InstallLogLocation* location = InstallLogLocationSingleton::InstanceUnlessExiting();
    return location ? location->Path() : std::u16string();
}

void WriteConsoleRecord(DWORD severity, LPCWSTR source, LPCWSTR message) {
    // Two tabs separate the source from the message; source and message are wide and converted by
    // "%ls".
    std::string line = hl::FormatA("%hs\t%ls\t\t%ls\r\n", SeverityName(severity), source, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void WriteInstallLogRecord(DWORD severity, LPCWSTR source, LPCWSTR message) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    DWORD pid = GetCurrentProcessId(), thread = GetCurrentThreadId();
    // Without a source, the severity name is left out as well.
    std::string line = source ? hl::FormatA("%04ld-%02ld-%02ld %02ld:%02ld:%02ld P:%-6d T:%-6d %hs %hs: %hs\r\n",
                                            t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, pid, thread,
                                            SeverityName(severity), source, message)
                              : hl::FormatA("%04ld-%02ld-%02ld %02ld:%02ld:%02ld P:%-6d T:%-6d %hs\r\n", t.wYear,
                                            t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, pid, thread, message);
    // Capped before the file is touched.
    CutUtf8(line, kMaxInstallLogLineBytes);

    const std::u16string path = InstallLogPath();
    if (path.empty()) return;
    HANDLE file = OpenForAppending(path);
    // Only a missing folder triggers creating the folder chain and one retry. The folder is the
    // path up to its last '/', which both path formats contain.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        std::u16string folder = path.substr(0, path.find_last_of(u'/'));
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        file = OpenForAppending(path);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // A failed or short write is not retried; that record's line is lost.
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace qam
