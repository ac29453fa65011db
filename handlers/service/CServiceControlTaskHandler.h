// The service control task handler: changes a service's start-up type and account, then starts,
// stops, restarts, pauses or resumes it (or only reads its state), and reports the final state.
#pragma once

#include <string>

#include "ZvrString.h"
#include "handlers/TaskHandlerFaces.h"
#include "qamutility/wipe.h"

// The task's parameters, read from its XML; the account's name and password wipe themselves.
struct CServiceControlSettings {
    std::u16string serviceName;
    std::u16string operation;
    std::u16string startupType;
    std::u16string logonLSA;
    std::u16string desktopInteraction;
    WipedString userName;
    WipedString password;
};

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

    // The seven parameters from the task XML; invalid credentials leave as a
    // CZvrWin32ImpersonationException.
    void GetTaskInformation(LPCWSTR taskXml);
    // The service work; the return value, with the final state and the success flag given out
    // (the flag also when the work fails).
    LONG DoServiceControl(DWORD& finalState, bool& success);

    const CServiceControlSettings& Settings() const { return m_settings; }

private:
    void ReadTaskInformation(LPCWSTR taskXml);

    CServiceControlSettings m_settings;
};
