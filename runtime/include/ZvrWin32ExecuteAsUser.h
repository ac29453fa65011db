// CZvrWin32ExecuteAsUser: starts one command line as a process under the token its impersonation
// base holds (or the service's own), through the desktop proxy when its output is collected, in a job
// when its children must end with it, and waits for it while watching an external stop object.
#pragma once

#include "ZvrIoHandler.h"
#include "ZvrString.h"
#include "ZvrSyncObject.h"
#include "ZvrWin32Impersonation.h"
#include "win32/process.h"

class CZvrWin32ExecuteAsUser : public CZvrWin32Impersonation {
public:
    using ProcessMessagesCallback = BOOL (*)(void* context);

    explicit CZvrWin32ExecuteAsUser(BOOL inheritHandles);
    ~CZvrWin32ExecuteAsUser() override = default;

    void SetIOHandler(CZvrIoHandler* ioHandler) { m_ioHandler = ioHandler; }

    // With wait set, the process's exit code; without, 0. *processHandle (which the caller sets to
    // INVALID_HANDLE_VALUE) gets the process's handle, which the caller closes.
    int ExecuteCommand(const CZvrString& commandLine, WORD showWindow, BOOL wait, DWORD* processId,
                       HANDLE* processHandle, BOOL killChildProcesses, BOOL elevated);

    // Called once per wait slice; null means always continue.
    ProcessMessagesCallback m_processMessages = nullptr;
    void* m_processMessagesContext = nullptr;
    // Not owned: the external stop signal.
    CZvrSyncObject* m_stopWaitObject = nullptr;

protected:
    void GetInstallDir();
    void ExecuteCommandAsUser(LPWSTR commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& info, DWORD* processId,
                              HANDLE* processHandle, HANDLE* threadHandle, DWORD creationFlags, BOOL elevated);
    void ExecuteCommandNoUser(LPWSTR commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& info, DWORD* processId,
                              HANDLE* processHandle, HANDLE* threadHandle, DWORD creationFlags);
    BOOL CreateProcessOnActiveDesktop(LPWSTR commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& info,
                                      DWORD creationFlags);
    DWORD ProcessAfterCreate(HANDLE process, BOOL wait);
    // The end of a slice of any wait: the callback, then the stop object, may end the wait by raising.
    void EndOfWaitSlice();

    CZvrIoHandler* m_ioHandler = nullptr;
    CZvrString m_installDir;
    BOOL m_inheritHandles;
};
