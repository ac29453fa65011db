// The script task handler: runs the script that a task carries and reports its end as results.
#pragma once

#include "handlers/TaskHandlerFaces.h"
#include "handlers/TaskHandlerState.h"
#include "ScriptSettings.h"
#include "ZvrException.h"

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
    // Writes a script failure into the results; any other exception is thrown on unchanged.
    void ProcessScriptException(CZvrException* exception, LPCWSTR typeName, ITaskParamList* results);

    const CScriptSettings& Settings() const { return m_settings; }

protected:
    void ReadScriptInformation(LPCWSTR taskXml);

    CTaskHandlerState m_state;
    CScriptSettings m_settings;
};
