// The power action task handler: turns a shutdown task into a request to the agent's power service,
// and reports on a later run whether an initiated restart really happened.
#pragma once

#include <string>

#include "handlers/PowerService.h"
#include "handlers/TaskHandlerFaces.h"
#include "win32/atlbase.h"

class CShutdownTaskHandler : public CTaskHandlerFaces<IShutdownTaskHandler, &IID_IShutdownTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    // Always S_OK: how the task went is told by the result values alone.
    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    // A power action has no progress to report and is not stopped once requested.
    STDMETHODIMP GetStatusText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusPercent(SHORT*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }

    // How one run ended: failed (with the HRESULT it carries, S_OK when none), and whether the
    // result says a restart is under way.
    struct Outcome {
        bool failed = false;
        HRESULT hr = S_OK;
        bool inProgress = false;
        void Fail(HRESULT code) {
            failed = true;
            hr = code;
        }
    };

private:
    // The steps of a run; a failure of the task XML or of COM leaves as a _com_error.
    void RunPowerAction(LPCWSTR taskXml, ITaskParamList* inputParams, Outcome& outcome);
    // The power service, created and run; a failure to create it raises its COM error.
    CComPtr<IQamPowerService> CreatePowerService();
    // The second run of a restart task: the outcome of the restart initiated earlier.
    void ReportInitiatedRestart(IQamPowerService* service, HKEY records, const std::u16string& recordName,
                                const std::u16string& initiatedAt, LPCWSTR taskGuid, Outcome& outcome);
    // Hands the power action over and reads the service's answer.
    void InitiatePowerAction(IQamPowerService* service, const std::u16string& xml, bool restart, HKEY records,
                             const std::u16string& recordName, LPCWSTR taskGuid, Outcome& outcome);
};
