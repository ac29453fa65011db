// The web service task handler: posts the task's SOAP envelope through the agent's transport and
// returns the reply as the result "WebServiceReturnValue".
#pragma once

#include <atomic>

#include "ZvrString.h"
#include "handlers/TaskHandlerFaces.h"
#include "qamutility/synch.h"
#include "transport/NetworkTransport.h"
#include "win32/atlbase.h"

class CWebServiceTaskHandler : public CTaskHandlerFaces<IWebServiceTaskHandler, &IID_IWebServiceTaskHandler> {
public:
    static const _ATL_INTMAP_ENTRY* _GetEntries();
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) { return InternalQueryInterface(this, _GetEntries(), iid, ppv); }

    STDMETHODIMP Run(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) override;
    // No progress is reported: S_OK with the out-arguments untouched.
    STDMETHODIMP GetStatusText(BSTR*) override { return S_OK; }
    STDMETHODIMP GetStatusPercent(SHORT*) override { return S_OK; }
    // Aborts the post of the transport held from the last call; nothing when there is none.
    STDMETHODIMP Stop() override;

    // Posts the envelope to "http://" host and path with the SOAP action and returns the reply
    // without a leading byte-order mark. The transport made for it stays with the handler until
    // the next call. Failures leave as CZvrException* ("CWebServiceTaskHandler::_CallWS").
    CZvrString _CallWS(const CZvrString& host, const CZvrString& path, const CZvrString& method,
                       const CZvrString& soapAction, const CZvrString& envelope);

protected:
    void CallWebService(LPCWSTR taskXml, ITaskParamList* results);
    void ReplaceTransport(INetworkTransport* transport);
    CComPtr<INetworkTransport> HeldTransport();

    // Guards the pointer only: Stop takes a reference under it and calls the transport outside it,
    // so a Stop racing the next call's replacement never reaches a released object.
    CriticalSection m_transportLock;
    CComPtr<INetworkTransport> m_transport;
    // A Stop while Run works but before its transport exists would otherwise be lost: the new
    // transport is aborted as soon as it is held.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
};
