// The script task handler: runs the script that a task carries and reports its end as results.
#pragma once

#include "handlers/TaskHandlerFaces.h"
#include "handlers/TaskHandlerState.h"

class CScriptTaskHandler : public CTaskHandlerFaces<IScriptTaskHandler, &IID_IScriptTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    STDMETHODIMP GetStatusText(BSTR* statusText) override;
    STDMETHODIMP GetStatusPercent(SHORT* percent) override;
    STDMETHODIMP Stop() override;

protected:
    CTaskHandlerState m_state;
};
