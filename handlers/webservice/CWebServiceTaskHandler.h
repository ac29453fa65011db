// The web service task handler: posts the task's SOAP envelope through the agent's transport.
#pragma once

#include "handlers/TaskHandlerFaces.h"

class CWebServiceTaskHandler : public CTaskHandlerFaces<IWebServiceTaskHandler, &IID_IWebServiceTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    // No progress is reported: S_OK with the out-arguments untouched.
    STDMETHODIMP GetStatusText(BSTR*) override { return S_OK; }
    STDMETHODIMP GetStatusPercent(SHORT*) override { return S_OK; }
    STDMETHODIMP Stop() override;
};
