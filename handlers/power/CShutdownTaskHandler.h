// The power action task handler: turns a shutdown task into a request to the agent's power service.
#pragma once

#include "handlers/TaskHandlerFaces.h"

class CShutdownTaskHandler : public CTaskHandlerFaces<IShutdownTaskHandler, &IID_IShutdownTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    // A power action has no progress to report and is not stopped once requested.
    STDMETHODIMP GetStatusText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusPercent(SHORT*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
};
