// The script task handler: runs the script that a task carries and reports its end as results.
#pragma once

#include "handlers/TaskHandlerFaces.h"
#include "handlers/TaskHandlerState.h"
#include "ScriptSettings.h"
#include "ZvrException.h"
#include "ZvrIoHandler.h"
#include "ZvrWin32ExecuteAsUser.h"

class CScriptTaskHandler : public CTaskHandlerFaces<IScriptTaskHandler, &IID_IScriptTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    STDMETHODIMP GetStatusText(BSTR* statusText) override;
    STDMETHODIMP GetStatusPercent(SHORT* percent) override;
    STDMETHODIMP Stop() override;

    // Reads the task into the settings; any failure leaves as a ScriptInitializationException.
    void GetScriptInformation(LPCWSTR taskXml);
    // Writes the script text to a new file in a new folder of its own (handed back in
    // `scriptFolder`), as the launcher's user when it impersonates one; returns the file's path.
    // Any failure leaves as a ScriptWriteException.
    CZvrString WriteScript(CZvrWin32Impersonation& launcher, CZvrString& scriptFolder);
    // The task's command-line template with the script's path in place of "!s" or "%s".
    CZvrString BuildScriptCommand(const CZvrString& commandTemplate, const CZvrString& scriptPath);
    // Reads the task, runs its script and writes the script's end into the results.
    void RunScript(LPCWSTR taskXml, ITaskParamList* results);
    // Runs the script in the user context of the task; its exit code.
    int ExecuteScript();
    // Writes, runs and waits for the script under the launcher; the folder goes with the run.
    int ExecuteScriptCommand(CZvrWin32ExecuteAsUser& launcher);
    // Success, exit code and the collected output as results.
    void ProcessScriptReturn(int exitCode, ITaskParamList* results);
    // Writes a script failure into the results; any other exception is thrown on unchanged.
    void ProcessScriptException(CZvrException* exception, LPCWSTR typeName, ITaskParamList* results);

    const CScriptSettings& Settings() const { return m_settings; }

protected:
    void ReadScriptInformation(LPCWSTR taskXml);
    CZvrString SaveScript(CZvrWin32Impersonation& launcher, CZvrString& scriptFolder);
    void ImpersonateForRun(CZvrWin32ExecuteAsUser& launcher, bool checkUserName);
    int RunInUserContext();
    bool ScriptSucceeded(int exitCode) const;

    CTaskHandlerState m_state;
    CScriptSettings m_settings;
    // Filled with the script's output only when the task collects it.
    CZvrIoHandler m_ioHandler;
};
