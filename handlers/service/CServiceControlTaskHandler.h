// The service control task handler: changes a service's configuration and state.
#pragma once

#include "handlers/TaskHandlerFaces.h"

class CServiceControlTaskHandler
    : public CTaskHandlerFaces<IServiceControlTaskHandler, &IID_IServiceControlTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    // The service handler reports no progress and cannot be stopped: these answer S_OK and leave
    // their out-arguments untouched.
    STDMETHODIMP GetStatusText(BSTR*) override { return S_OK; }
    STDMETHODIMP GetStatusPercent(SHORT*) override { return S_OK; }
    STDMETHODIMP Stop() override { return S_OK; }
};
