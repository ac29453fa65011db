// RunScript, ExecuteScript, ExecuteScriptCommand and ProcessScriptReturn: the script run in the
// chosen user context, waited for while the stop event is watched, and its end as result values.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "CScriptTaskHandler.h"
#include "ZvrBoundary.h"
#include "handlers/TaskResults.h"
#include "qamutility/agentlog.h"
#include "qamutility/file_utils.h"
#include "qamutility/wipe.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace {

constexpr WCHAR kClassName[] = u"CScriptTaskHandler";
constexpr DWORD kImpersonationRetryDelayMs = 500;
constexpr UINT kTerminatedExitCode = static_cast<UINT>(-1001);

// A copy of a secret for one call, wiped when the call is done.
class WipedCopy {
public:
    explicit WipedCopy(const WipedString& text) : m_text(text.Str()) {}
    ~WipedCopy() { WipeMemory(const_cast<char16_t*>(m_text.Str().data()), m_text.Str().size() * sizeof(char16_t)); }
    WipedCopy(const WipedCopy&) = delete;
    WipedCopy& operator=(const WipedCopy&) = delete;
    const CZvrString& Get() const { return m_text; }

private:
    CZvrString m_text;
};

// Removes the script folder with everything in it however the run ends, while the run's user
// context is still in effect.
class ScriptFolderGuard {
public:
    explicit ScriptFolderGuard(const CZvrString& folder) : m_folder(folder) {}
    ~ScriptFolderGuard() { RemoveDirectoryTree(m_folder.Str(), true, false); }
    ScriptFolderGuard(const ScriptFolderGuard&) = delete;
    ScriptFolderGuard& operator=(const ScriptFolderGuard&) = delete;

private:
    const CZvrString& m_folder;
};

// Where the first NUL among the `count` characters lies, or `count`. Four characters are looked at
// in one 64-bit word (a word has a zero character when one of its lanes borrows on subtracting 1
// where its top bit was clear); only a word with a NUL is searched.
size_t FirstNul(const WCHAR* text, size_t count) {
    constexpr uint64_t kOnes = 0x0001000100010001ULL, kTops = 0x8000800080008000ULL;
    size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if ((word - kOnes) & ~word & kTops) break;
    }
    return static_cast<size_t>(std::find(text + at, text + count, WCHAR{0}) - text);
}

// The stream's text up to its first NUL (the text ends at a NUL, given one if it has none), as a
// new BSTR, or null when that text is empty. The stream's block becomes the string: a collected
// output may be hundreds of megabytes and is never held twice. The stream is left empty.
BSTR TakeCollectedText(CZvrMemoryStream& stream) {
    const size_t units = static_cast<size_t>(stream.GetLength()) / sizeof(WCHAR);
    const size_t length = FirstNul(reinterpret_cast<const WCHAR*>(stream.GetData()), units);
    BSTR text = stream.TakeText(static_cast<int32_t>(length));
    if (!text) stream.Reset();
    return text;
}

bool IsType(CZvrException* exception, LPCWSTR type) { return CZvrString(exception->GetType()) == type; }

}  // namespace

bool CScriptTaskHandler::ScriptSucceeded(int exitCode) const {
    if (m_settings.anyReturnCodeSucceeds) return true;
    if (!m_settings.successCodes.empty())
        return std::find(m_settings.successCodes.begin(), m_settings.successCodes.end(), exitCode) !=
               m_settings.successCodes.end();
    return exitCode == 0;
}

void CScriptTaskHandler::RunScript(LPCWSTR taskXml, ITaskParamList* results) {
    ZvrBoundary(kClassName, u"RunScript", this, [&] {
        GetScriptInformation(taskXml);
        const int exitCode = ExecuteScript();
        ProcessScriptReturn(exitCode, results);
        // The results hold the collected text now; the handler may live on long after the run.
        m_ioHandler.GetOutputText().Reset();
        m_ioHandler.GetErrorText().Reset();
    });
}

void CScriptTaskHandler::ImpersonateForRun(CZvrWin32ExecuteAsUser& launcher, bool checkUserName) {
    const CZvrString runAs(m_settings.runAs);
    if (runAs.CompareNoCase(u"LoggedOnUser") == 0) {
        launcher.ImpersonateInteractiveUser(TRUE);
    } else if (runAs.CompareNoCase(u"SpecificUser") == 0) {
        if (checkUserName && m_settings.userName.empty())
            throw new CZvrWin32ImpersonationException(u"Failed to run task as specific user, the user name is empty", __LINE__,
                                                      ERROR_INVALID_PARAMETER);
        WipedCopy user(m_settings.userName), password(m_settings.password);
        launcher.ImpersonateUser(user.Get(), password.Get(), TRUE);
    }
}

int CScriptTaskHandler::RunInUserContext() {
    m_state.SetStatusText(u"Executing script");
    CZvrWin32ExecuteAsUser launcher(FALSE);
    try {
        ImpersonateForRun(launcher, true);
    } catch (CZvrException* exception) {
        if (!IsType(exception, u"CZvrWin32ImpersonationException")) throw;
        exception->Log(kClassName, u"ExecuteScript", LOG_SEVERITY_WARNING);
        exception->Delete();
        LogMessage(LOG_SEVERITY_TRACE, u"ScriptTaskHandler", u"ExecuteScript(): Impersonation failed... retrying after 500 ms delay");
        Sleep(kImpersonationRetryDelayMs);
        ImpersonateForRun(launcher, false);
    }
    return ExecuteScriptCommand(launcher);
}

int CScriptTaskHandler::ExecuteScript() {
    try {
        return ZvrBoundary(kClassName, u"ExecuteScript", this, [&] { return RunInUserContext(); });
    } catch (CZvrException* caught) {
        CZvrException* replacement = nullptr;
        if (IsType(caught, u"CZvrWin32ImpersonationException"))
            replacement = new ScriptImpersonationException(caught->GetDescription(), __LINE__, caught->GetOSError());
        else if (IsType(caught, u"ScriptImpersonationException") || IsType(caught, u"CZvrWin32ExecuteStoppedException"))
            throw;
        else if (caught->GetOSError() == ERROR_FILE_NOT_FOUND)
            replacement = new ScriptInterpreterNotFoundException(caught->GetDescription(), __LINE__, ERROR_FILE_NOT_FOUND);
        else
            replacement = new ScriptExecutionException(caught->GetDescription(), __LINE__, caught->GetOSError());
        caught->Delete();
        throw replacement;
    }
}

int CScriptTaskHandler::ExecuteScriptCommand(CZvrWin32ExecuteAsUser& launcher) {
    int exitCode = 0;
    DWORD processId = 0;
    HANDLE process = INVALID_HANDLE_VALUE;
    CZvrString scriptFolder;
    bool scriptWritten = false;
    CZvrException* failure = nullptr;
    try {
        exitCode = ZvrBoundary(kClassName, u"ExecuteScriptCommand", this, [&] {
            const CZvrString scriptPath = WriteScript(launcher, scriptFolder);
            scriptWritten = true;
            ScriptFolderGuard guard(scriptFolder);
            const CZvrString commandLine = BuildScriptCommand(m_settings.scriptCommandLine, scriptPath);
            if (m_settings.collectOutput) launcher.SetIOHandler(&m_ioHandler);
            launcher.m_stopWaitObject = &m_state.StopEvent();
            m_state.SetStatusText(u"Waiting for script to finish");
            return launcher.ExecuteCommand(commandLine, static_cast<WORD>(m_settings.windowMode), TRUE, &processId,
                                           &process, m_settings.killChildProcesses, !m_settings.runNonElevated);
        });
    } catch (CZvrException* exception) {
        failure = exception;
    }

    // A script that outlives its wait (a stop, a failed wait) does not outlive the task.
    if (process && process != INVALID_HANDLE_VALUE) {
        DWORD status = 0;
        if (GetExitCodeProcess(process, &status) && status == STILL_ACTIVE) TerminateProcess(process, kTerminatedExitCode);
        CloseHandle(process);
    }
    if (launcher.IsImpersonating()) {
        try {
            ZvrBoundary(kClassName, u"ExecuteScriptCommand", this, [&] { launcher.Revert(); });
        } catch (CZvrException* revertFailure) {
            if (failure) {
                failure->Log(kClassName, u"ExecuteScriptCommand", LOG_SEVERITY_TRACE);
                failure->Delete();
            }
            failure = revertFailure;
        }
    }
    // A user may empty its script folder but not take it out of the service's folder: what the
    // removal as the user left behind goes now, as the service.
    if (scriptWritten && !launcher.IsImpersonating() && GetFileAttributesW(scriptFolder.GetString()) != INVALID_FILE_ATTRIBUTES)
        RemoveDirectoryTree(scriptFolder.Str(), true, false);

    if (failure) CZvrException::Rethrow(failure, kClassName, u"ExecuteScriptCommand");
    return exitCode;
}

void CScriptTaskHandler::ProcessScriptReturn(int exitCode, ITaskParamList* results) {
    ZvrBoundary(kClassName, u"ProcessScriptReturn", this, [&] {
        m_state.SetStatusText(u"Finalizing task");
        SetSuccess(results, ScriptSucceeded(exitCode));
        SetReturnValue(results, exitCode);
        // Each text goes to the results (taken over by a list that can, copied into any other) and
        // is freed before the next is taken, so that no more than one is held beside the results.
        for (auto [name, stream] : {std::pair{u"ScriptOutput", &m_ioHandler.GetOutputText()},
                                    std::pair{u"ScriptErrorOutput", &m_ioHandler.GetErrorText()}}) {
            BSTR text = TakeCollectedText(*stream);
            if (text) GiveBstrResult(results, name, &text);
            SysFreeString(text);
        }
    });
}
