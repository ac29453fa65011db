/*
 * Starts a process from a command line that is copied into a writable buffer, under a token when
 * one is passed. It uses the startup info the constructor prepares, plus the environment and
 * working folder held in members. Start fills m_processInfo, may assign the process to a job and
 * wait for input idle, then hands the process handle to m_process. The destructor closes the
 * thread handle, and also the three standard handles when STARTF_USESTDHANDLES is set.
 */
#include "qamutility/command_exec.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "qamutility/agentlog.h"

namespace {

constexpr WCHAR kSource[] = u"CommandExec";
constexpr size_t kCommandLineLimit = 0x8000;

size_t BoundedLength(LPCWSTR text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

}  // namespace

CommandExec::CommandExec() {
    std::memset(&m_startupInfo, 0, sizeof m_startupInfo);
    m_startupInfo.cb = sizeof m_startupInfo;
    m_startupInfo.dwFlags = STARTF_USESHOWWINDOW;
    m_startupInfo.wShowWindow = SW_SHOW;
    std::memset(&m_processInfo, 0, sizeof m_processInfo);
}

CommandExec::~CommandExec() {
    if (m_processInfo.hThread) CloseHandle(m_processInfo.hThread);
    if (m_startupInfo.dwFlags & STARTF_USESTDHANDLES) {
        for (HANDLE h : {m_startupInfo.hStdInput, m_startupInfo.hStdOutput, m_startupInfo.hStdError})
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
}

BOOL CommandExec::Start(HANDLE token, LPCWSTR commandLine, BOOL waitForInputIdle, DWORD creationFlags, HANDLE job) {
    // A null command line counts as too long, so it fails with ERROR_INVALID_PARAMETER just like
    // one of 0x8000 or more characters.
    const size_t length = commandLine ? BoundedLength(commandLine, kCommandLineLimit) : kCommandLineLimit;
    if (length >= kCommandLineLimit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The create calls may write into the command line, so it is copied into a buffer and given
    // its terminator.
    std::vector<WCHAR> buffer(commandLine, commandLine + length);
    buffer.push_back(u'\0');
    const DWORD flags = creationFlags | (m_environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    LPCWSTR folder = m_workingDirectory.empty() ? nullptr : m_workingDirectory.c_str();
    const BOOL created =
        token ? CreateProcessAsUserW(token, nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, m_environment, folder,
                                     &m_startupInfo, &m_processInfo)
              : CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, m_environment, folder,
                               &m_startupInfo, &m_processInfo);
    if (!created) {
        const DWORD error = GetLastError();
        if (error == 0)
            LogMessage(LOG_SEVERITY_TRACE, kSource, u"Failed to start process '%ls', unexpected error", buffer.data());
        else
            LogErrorMessage(LOG_SEVERITY_TRACE, kSource, error, u"Failed to start process '%ls'", buffer.data());
        // Logging may overwrite the last error, so the create call's error is set again for the
        // caller.
        SetLastError(error);
        return FALSE;
    }
    if (job && !AssignProcessToJobObject(job, m_processInfo.hProcess))
        LogErrorMessage(LOG_SEVERITY_TRACE, kSource, GetLastError(), u"Failed to assign process '%ls' to a job",
                        buffer.data());
    // A suspended process cannot reach input idle, so no wait is made for it; otherwise the wait
    // lasts at most 5000 ms.
    if (waitForInputIdle && !(flags & CREATE_SUSPENDED)) WaitForInputIdle(m_processInfo.hProcess, 5000);
    m_process.Attach(m_processInfo.hProcess);
    return TRUE;
}
