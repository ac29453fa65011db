/*
 * Starts a command line as a new process, either with a held user token or, without one, in the
 * active console session, and can wait for it to end. ExecuteCommand copies the line and, when an
 * I/O handler is set, wraps it in the desktop proxy so that output and error come back over pipes.
 * When asked, it puts the process in a job that kills it and its children when the job closes. It
 * then creates the process through ExecuteCommandAsUser or ExecuteCommandNoUser and hands it to
 * ProcessAfterCreate. That wait runs in slices, draining pipes as data arrives and calling
 * EndOfWaitSlice, which throws to stop. The install directory, read from the registry during
 * construction, gives the proxy's location.
 */
#include "ZvrWin32ExecuteAsUser.h"

#include <chrono>
#include <vector>

#include "ZvrBoundary.h"
#include "ZvrRegistry.h"
#include "qamutility/agentlog.h"
#include "qamutility/os_version.h"
#include "win32/atlbase.h"
#include "win32/files.h"
#include "win32/namedpipe.h"
#include "win32/wtsapi32.h"

namespace {

constexpr LPCWSTR kClassName = u"CZvrWin32ExecuteAsUser";
constexpr LPCWSTR kSource = u"zw32lib";
// Room for the whole proxy line: quoted proxy path, switch, both pipe names and the command; a
// longer line throws ERROR_INSUFFICIENT_BUFFER.
constexpr size_t kProxyLineChars = 8192;
// Length of one wait slice in milliseconds, used by ProcessAfterCreate's loop and also passed to
// DoPostExecuteForProxy.
constexpr DWORD kSliceMs = 100;
// How long a process that is not waited for gets to reach input idle before ExecuteCommand returns
// 0.
constexpr DWORD kInputIdleMs = 1000;
// Code carried by the stop exception thrown when the stop object is set.
constexpr DWORD kStopped = 0x8000FFFF;
// Not const, because STARTUPINFOW::lpDesktop is a non-const pointer.
WCHAR kDesktop[] = u"winsta0\\default";

LPCWSTR TrueOrFalse(bool value) { return value ? u"TRUE" : u"FALSE"; }

// Win32 calls report "no handle" as either null or INVALID_HANDLE_VALUE, so both count as absent.
bool IsHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Process creation does not want the thread's impersonation while it runs; the thread impersonates
// the held token again whatever way the scope is left.
class ScopedRevert {
public:
    ScopedRevert(bool impersonating, HANDLE token) : m_token(token) {
        // Reverts only when impersonating, and m_reverted records whether RevertToSelf succeeded,
        // so the destructor re-impersonates only then.
        if (impersonating) m_reverted = RevertToSelf();
    }
    ~ScopedRevert() {
        if (m_reverted) ImpersonateLoggedOnUser(m_token);
    }
    ScopedRevert(const ScopedRevert&) = delete;
    ScopedRevert& operator=(const ScopedRevert&) = delete;

private:
    HANDLE m_token;
    BOOL m_reverted = FALSE;
};

struct EnvironmentBlock {
    LPVOID block = nullptr;
    EnvironmentBlock() = default;
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    ~EnvironmentBlock() {
        // Frees the block on every exit, including the throw after CreateProcessAsUserW fails.
        if (block) DestroyEnvironmentBlock(block);
    }
};

// Whether the program that the command line names can be started: found on the search path as
// process creation finds it, or present at the path it gives.
bool ProgramExists(LPCWSTR commandLine) {
    int count = 0;
    // Splits the line by the same quoting rules that process creation uses; the returned array is
    // one allocation, released with LocalFree below.
    LPWSTR* words = CommandLineToArgvW(commandLine, &count);
    if (!words) return false;
    bool found = false;
    // An empty first word, as from a line starting with "", counts as not found.
    if (count > 0 && words[0][0] != u'\0') {
        const LPCWSTR program = words[0];
        // A name with a forward slash is checked directly as a path; anything else goes through
        // SearchPathW with the default search order.
        if (std::char_traits<WCHAR>::find(program, std::char_traits<WCHAR>::length(program), u'/')) {
            found = GetFileAttributesW(program) != INVALID_FILE_ATTRIBUTES;
        } else {
            WCHAR path[MAX_PATH * 4];
            found = SearchPathW(nullptr, program, nullptr, static_cast<DWORD>(std::size(path)), path, nullptr) != 0;
        }
    }
    LocalFree(words);
    return found;
}

// Raises what the creation path for the held token, or for none, raises when process creation
// fails with `error`, with the same log record and trail: a command behind the proxy that cannot
// start fails as it would have failed started directly. It never returns.
void RaiseCreationFailure(const void* launcher, bool asUser, DWORD error) {
    // With a token the first boundary always throws, so the second is reached only without one.
    if (asUser) {
        ZvrBoundary(kClassName, u"ExecuteCommandAsUser", launcher, [error] {
            LogMessage(LOG_SEVERITY_ERROR, kSource,
                       u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Unable to create new process as user, err = %d.",
                       static_cast<int>(error));
            // Same message and numbers as ExecuteCommandAsUser's own failure, so the two cannot be
            // told apart.
            throw new CZvrException(u"Unable to create new process as user", 398, error);
        });
    }
    ZvrBoundary(kClassName, u"ExecuteCommandNoUser", launcher,
                [error] { throw new CZvrException(u"Unable to create new process", 527, error); });
}

bool IsWindowsXpWorkstation() {
    const qam::OsVersion& version = qam::GetOsVersion();
    // True for version 5.1, and for 5.2 only on non-server editions; 5.2 on a server gives false.
    return version.major == 5 && (version.minor == 1 || (version.minor == 2 && !version.server));
}

}  // namespace

CZvrWin32ExecuteAsUser::CZvrWin32ExecuteAsUser(BOOL inheritHandles) : m_inheritHandles(inheritHandles) {
    // GetInstallDir throws when the agent key or its InstallDir value cannot be read, so
    // construction fails then.
    ZvrBoundary(kClassName, u"CZvrWin32ExecuteAsUser", this, [&] { GetInstallDir(); });
}

void CZvrWin32ExecuteAsUser::GetInstallDir() {
    ZvrBoundary(kClassName, u"GetInstallDir", this, [&] {
        CZvrRegistry key;
        // KEY_READ is enough for the string read below.
        key.Open(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent", KEY_READ);
        key.Read(u"InstallDir", m_installDir);
    });
}

int CZvrWin32ExecuteAsUser::ExecuteCommand(const CZvrString& commandLine, WORD showWindow, BOOL wait, DWORD* processId,
                                           HANDLE* processHandle, BOOL killChildProcesses, BOOL elevated) {
    return ZvrBoundary(kClassName, u"ExecuteCommand", this, [&]() -> int {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = showWindow;
        startup.lpDesktop = kDesktop;
        PROCESS_INFORMATION info{};

        // Process creation may write into the line, so it gets a copy of its own.
        std::vector<WCHAR> line(commandLine.Str().begin(), commandLine.Str().end());
        // The copied characters carry no terminator, and the creation calls need a NUL-terminated
        // line.
        line.push_back(u'\0');
        if (m_ioHandler) {
            // The pipes are created before the proxy line is built, because their names go into
            // it.
            m_ioHandler->CreatePipes();
            // Behind the proxy a missing program would only show as an empty run of the proxy; it
            // fails here as process creation would have failed for it.
            if (!ProgramExists(line.data())) RaiseCreationFailure(this, static_cast<bool>(m_token), ERROR_FILE_NOT_FOUND);
            std::vector<WCHAR> proxyLine(kProxyLineChars);
            // The two pipe names and the command are concatenated with no separators between them,
            // so any spacing has to come from the names themselves.
            if (FAILED(StringCchPrintfW(proxyLine.data(), proxyLine.size(),
                                        u"\"%ls/QamAgentDesktop.exe\" /AgentProxy %ls%ls%ls", m_installDir.GetString(),
                                        m_ioHandler->GetOutputPipeName(), m_ioHandler->GetErrorPipeName(),
                                        line.data())))
                throw new CZvrException(u"Unable to build the proxy command line, the command is too long", 0,
                                        ERROR_INSUFFICIENT_BUFFER);
            // From here on, line holds the proxy command instead of the original one.
            line.swap(proxyLine);
        }

        DWORD creationFlags = CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
        CHandle job;
        // Jobs are used only from version 6.0 on. On older systems, or when CreateJobObjectW
        // fails, the process starts unsuspended and outside any job.
        if (killChildProcesses && !qam::IsOsOlderThan(6, 0)) {
            job.Attach(CreateJobObjectW(nullptr, nullptr));
            if (job.IsValid()) {
                JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
                // KILL_ON_JOB_CLOSE ends every process in the job when its last handle closes;
                // BREAKAWAY_OK lets a child created with CREATE_BREAKAWAY_FROM_JOB leave it.
                limits.BasicLimitInformation.LimitFlags =
                    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
                SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
                // Suspended so the process cannot start children before it is in the job; the
                // thread is resumed once the assignment has been tried.
                creationFlags |= CREATE_SUSPENDED;
            }
        }

        CHandle thread;
        // The thread handle lands in a CHandle, so it is closed below whichever path creates the
        // process.
        if (m_token)
            ExecuteCommandAsUser(line.data(), startup, info, processId, processHandle, &thread.m_h, creationFlags,
                                 elevated);
        else
            ExecuteCommandNoUser(line.data(), startup, info, processId, processHandle, &thread.m_h, creationFlags);

        if (job.IsValid() && IsHandle(*processHandle)) {
            // The job's last handle lives in the launched process, so the job, and every process
            // still in it, ends when that process ends, however it ends.
            HANDLE copy = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), job, *processHandle, &copy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                LogErrorMessage(
                    LOG_SEVERITY_WARNING, kSource, GetLastError(),
                    u"CZvrWin32ExecuteAsUser::ExecuteCommand(): Failed to copy the job handle to process '%ls' (%d), "
                    u"the process will be running without a job",
                    line.data(), static_cast<int>(*processId));
            } else if (!AssignProcessToJobObject(job, *processHandle)) {
                LogErrorMessage(
                    LOG_SEVERITY_WARNING, kSource, GetLastError(),
                    u"CZvrWin32ExecuteAsUser::ExecuteCommand(): Failed to assign process '%ls' (%d) to a job, "
                    u"the process will be running without a job",
                    line.data(), static_cast<int>(*processId));
            }
            // Resumed even when the copy or the assignment failed, so the process still runs, only
            // without a job.
            ResumeThread(thread);
        }
        job.Close();
        thread.Close();
        // When wait is FALSE, ProcessAfterCreate returns 0, so ExecuteCommand returns 0 as well.
        const DWORD exitCode = ProcessAfterCreate(*processHandle, wait);
        // The proxy's exit code then is no command's: the command never ran.
        DWORD notStarted = ERROR_SUCCESS;
        if (m_ioHandler && m_ioHandler->GetStartFailure(&notStarted))
            RaiseCreationFailure(this, static_cast<bool>(m_token), notStarted);
        return static_cast<int>(exitCode);
    });
}

void CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(LPWSTR commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& info,
                                                  DWORD* processId, HANDLE* processHandle, HANDLE* threadHandle,
                                                  DWORD creationFlags, BOOL elevated) {
    ZvrBoundary(kClassName, u"ExecuteCommandAsUser", this, [&] {
        // The desktop and show-window flag are set again here, so this path does not depend on
        // what the caller put in startup.
        startup.lpDesktop = kDesktop;
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        // CreateEnvironmentBlock builds a Unicode block, so the creation flags have to say so.
        creationFlags |= CREATE_UNICODE_ENVIRONMENT;

        // Process creation copies the block: it is needed for this one call only.
        EnvironmentBlock environment;
        // FALSE: the block holds only the user's variables, not those of this process.
        if (!CreateEnvironmentBlock(&environment.block, m_token.Get(), FALSE)) {
            const DWORD error = GetLastError();
            // Cleared so the destructor does not pass a failed output to DestroyEnvironmentBlock.
            environment.block = nullptr;
            LogMessage(
                LOG_SEVERITY_ERROR, kSource,
                u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Unable to create environment block, err: [%d].",
                static_cast<int>(error));
            throw new CZvrException(u"Unable to create environment", 370, error);
        }

        // Reverts after the environment block is built and before the trace, token copy and
        // creation; impersonation is restored on every exit, including the throws.
        ScopedRevert revert(m_impersonating, m_token.Get());
        LogMessage(LOG_SEVERITY_TRACE, kSource,
                   u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Impersonated token is elevated: [%s].",
                   TrueOrFalse(Security::IsTokenElevated(m_token.Get())));

        Security::Token copy;
        if (elevated) {
            // A failed elevated copy is only traced; creation then falls back to the held token.
            if (!Security::Token::CopyToken(copy, m_token.Get(), true))
                LogMessage(LOG_SEVERITY_TRACE, kSource,
                           u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Could not get elevated token.");
            else
                LogMessage(LOG_SEVERITY_TRACE, kSource,
                           u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Elevated token is elevated: [%s].",
                           TrueOrFalse(Security::IsTokenElevated(copy.Get())));
        }
        const HANDLE token = copy ? copy.Get() : m_token.Get();
        if (!CreateProcessAsUserW(token, nullptr, commandLine, nullptr, nullptr, m_inheritHandles, creationFlags,
                                  environment.block, nullptr, &startup, &info)) {
            const DWORD error = GetLastError();
            LogMessage(
                LOG_SEVERITY_ERROR, kSource,
                u"CZvrWin32ExecuteAsUser::ExecuteCommandAsUser(): Unable to create new process as user, err = %d.",
                static_cast<int>(error));
            throw new CZvrException(u"Unable to create new process as user", 398, error);
        }
        *processId = info.dwProcessId;
        *processHandle = info.hProcess;
        *threadHandle = info.hThread;
    });
}

void CZvrWin32ExecuteAsUser::ExecuteCommandNoUser(LPWSTR commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& info,
                                                  DWORD* processId, HANDLE* processHandle, HANDLE* threadHandle,
                                                  DWORD creationFlags) {
    ZvrBoundary(kClassName, u"ExecuteCommandNoUser", this, [&] {
        // Tries the active console session first; on any failure there it falls back to
        // CreateProcessW with kDesktop in this process's own context.
        if (!CreateProcessOnActiveDesktop(commandLine, startup, info, creationFlags)) {
            startup.lpDesktop = kDesktop;
            if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, m_inheritHandles, creationFlags, nullptr,
                                nullptr, &startup, &info))
                throw new CZvrException(u"Unable to create new process", 527, GetLastError());
        }
        *processId = info.dwProcessId;
        *processHandle = info.hProcess;
        *threadHandle = info.hThread;
    });
}

BOOL CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(LPWSTR commandLine, STARTUPINFOW& startup,
                                                          PROCESS_INFORMATION& info, DWORD creationFlags) {
    return ZvrBoundary(kClassName, u"CreateProcessOnActiveDesktop", this, [&]() -> BOOL {
        const DWORD consoleSession = WTSGetActiveConsoleSessionId();
        // WTSGetActiveConsoleSessionId returns 0xFFFFFFFF when no session is attached to the
        // console.
        if (consoleSession == 0xFFFFFFFF) {
            LogMessage(
                LOG_SEVERITY_WARNING, kSource,
                u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Could not obtain id of active console session.");
            return FALSE;
        }
        LogMessage(LOG_SEVERITY_TRACE, kSource,
                   u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Console session id: %u.", consoleSession);
        const DWORD ownId = GetCurrentProcessId();
        DWORD ownSession = 0;
        if (!ProcessIdToSessionId(ownId, &ownSession)) {
            LogMessage(
                LOG_SEVERITY_WARNING, kSource,
                u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Could not obtain session id for process: %u.",
                ownId);
            return FALSE;
        }
        LogMessage(LOG_SEVERITY_TRACE, kSource,
                   u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Process Id: %u, Session Id: %u.", ownId,
                   ownSession);

        // In the same session this process's own token is used; otherwise GetOwnTokenForSession
        // supplies one for the console session.
        Security::Token token(ownSession == consoleSession ? OpenOwnProcessToken()
                                                           : GetOwnTokenForSession(consoleSession));
        if (!token) {
            LogMessage(LOG_SEVERITY_WARNING, kSource,
                       u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Process token is null.");
            return FALSE;
        }
        LogMessage(LOG_SEVERITY_TRACE, kSource,
                   u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Process token is obtained.");

        startup.lpDesktop = kDesktop;
        if (CreateProcessAsUserW(token.Get(), nullptr, commandLine, nullptr, nullptr, m_inheritHandles, creationFlags,
                                 nullptr, nullptr, &startup, &info)) {
            LogMessage(LOG_SEVERITY_TRACE, kSource,
                       u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Process is created.");
            return TRUE;
        }
        const DWORD error = GetLastError();
        // On version 5.1 or non-server 5.2, these two errors are traced as a logged-off session;
        // any other failure is logged as a warning. Either way the caller falls back.
        if (IsWindowsXpWorkstation() && (error == ERROR_INVALID_PARAMETER || error == ERROR_PIPE_NOT_CONNECTED))
            LogMessage(
                LOG_SEVERITY_TRACE, kSource,
                u"CZvrWin32ExecuteAsUser::CreateProcessOnActiveDesktop(): Failed to launch process since the active session "
                u"is logged off (XP specific), error: %u.",
                error);
        else
            LogMessage(LOG_SEVERITY_WARNING, kSource, u"Failed to launch process on active desktop, error: %u.", error);
        return FALSE;
    });
}

DWORD CZvrWin32ExecuteAsUser::ProcessAfterCreate(HANDLE process, BOOL wait) {
    return ZvrBoundary(kClassName, u"ProcessAfterCreate", this, [&]() -> DWORD {
        // Proxy post-processing runs whether or not the call waits, and gets the slice length and
        // EndOfWaitSlice as its callback.
        if (m_ioHandler) m_ioHandler->DoPostExecuteForProxy(process, kSliceMs, [this] { EndOfWaitSlice(); });
        if (!wait) {
            // Only a bounded idle wait; the exit code is not read and 0 is returned.
            WaitForInputIdle(process, kInputIdleMs);
            return 0;
        }
        // The process and the connected pipes are waited on together: a pipe is drained as soon as
        // data arrives, so a chatty command never stalls on a full pipe, while each slice still ends
        // after 100 ms for the callback and the stop check. A pipe that is signalled with nothing to
        // read has been closed by the proxy and leaves the set, or it would keep the wait spinning.
        HANDLE handles[3] = {process, nullptr, nullptr};
        // texts[i] belongs to handles[i]; slot 0 is the process and has no text.
        CZvrMemoryStream* texts[3] = {nullptr, nullptr, nullptr};
        DWORD count = 1;
        if (m_ioHandler) {
            // Only pipes with a live handle join the set, so count ends up from 1 to 3.
            for (auto [pipe, text] : {std::pair{m_ioHandler->GetOutputPipe(), &m_ioHandler->GetOutputText()},
                                      std::pair{m_ioHandler->GetErrorPipe(), &m_ioHandler->GetErrorText()}}) {
                if (!IsHandle(pipe)) continue;
                handles[count] = pipe;
                texts[count++] = text;
            }
        }
        for (;;) {
            const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
            DWORD result;
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(sliceEnd - std::chrono::steady_clock::now());
                // If 30 ms remain the wait gets 30; once the slice is used up it polls with 0.
                const DWORD timeout = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
                result = WaitForMultipleObjects(count, handles, FALSE, timeout);
                // Index 0 means the process ended. Any result at or past count, such as
                // WAIT_TIMEOUT or WAIT_FAILED, also leaves the inner loop.
                if (result == WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) break;
                const DWORD index = result - WAIT_OBJECT_0;
                const int32_t before = texts[index]->GetLength();
                m_ioHandler->ReadPipeData();
                // Swap-remove keeps the pairs aligned: with process, output and error set and
                // output closed, error moves to slot 1 and count becomes 2.
                if (texts[index]->GetLength() == before) {
                    handles[index] = handles[count - 1];
                    texts[index] = texts[count - 1];
                    --count;
                }
                // A command that never stops writing must not keep the slice from ending.
                if (timeout == 0) {
                    // Treated as a timeout, so the slice still ends with its callback and stop
                    // check.
                    result = WAIT_TIMEOUT;
                    break;
                }
            }
            // Once the process has ended this read takes the last of its output: nothing writes after it.
            if (m_ioHandler) m_ioHandler->ReadPipeData();
            if (result == WAIT_OBJECT_0) {
                DWORD exitCode = 0;
                if (!GetExitCodeProcess(process, &exitCode))
                    throw new CZvrException(u"Unable to get the return code from the process", 265, GetLastError());
                return exitCode;
            }
            // Any other result, such as WAIT_FAILED, throws.
            if (result != WAIT_TIMEOUT)
                throw new CZvrException(u"Unable to wait for the process to terminate", 292, GetLastError());
            // The process is still running: the callback or the stop check may throw, which is the
            // only way out before the process exits.
            EndOfWaitSlice();
        }
    });
}

void CZvrWin32ExecuteAsUser::EndOfWaitSlice() {
    // A FALSE from the message callback aborts the wait; the stop object is polled with a zero
    // timeout, so this never blocks.
    if (m_processMessages && !m_processMessages(m_processMessagesContext))
        throw new CZvrException(u"Terminating because ProcessMessages returned FALSE", 279, 0);
    // A requested stop throws CZvrWin32ExecuteStoppedException with kStopped rather than a plain
    // CZvrException.
    if (m_stopWaitObject && m_stopWaitObject->Wait(0))
        throw new CZvrWin32ExecuteStoppedException(u"Stopped waiting because an external stop wait object was set", 283,
                                                   kStopped);
}
