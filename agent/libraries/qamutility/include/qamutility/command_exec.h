// The utility library's compact process starter: one command line, optionally as a given user and
// inside a given job, with the process handle kept in a waitable lock. It never throws; Start
// reports by result and last error and writes only trace lines (source "CommandExec").
#pragma once

#include <string>

#include "qamutility/synch.h"
#include "win32/process.h"

class CommandExec {
public:
    CommandExec();
    CommandExec(const CommandExec&) = delete;
    CommandExec& operator=(const CommandExec&) = delete;
    // Closes the thread handle, the standard handles a caller put in with STARTF_USESTDHANDLES and
    // (through m_process) the process handle; the process itself keeps running.
    virtual ~CommandExec();

    // Starts the command line (at most 32767 characters, else 87 before anything is created).
    // FALSE with the cause in the last error. A failed job assignment is traced and the process
    // still counts as started.
    BOOL Start(HANDLE token, LPCWSTR commandLine, BOOL waitForInputIdle, DWORD creationFlags, HANDLE job);

    STARTUPINFOW m_startupInfo;
    PROCESS_INFORMATION m_processInfo;
    // An environment block for the new process; null gives it this process's environment.
    LPVOID m_environment = nullptr;
    // The new process's current folder; empty is the caller's.
    std::u16string m_workingDirectory;
    // Holds the process handle after a start; waiting on it waits for the process.
    SynchHandle m_process;
};
