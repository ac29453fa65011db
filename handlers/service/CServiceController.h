// One service as a service control task sees it: connected at construction, its state read and
// driven to a target with a one-second poll and a 30-second limit, its start type and account
// changed, and the agent's own service restarted by a detached script. Failures are thrown as the
// runtime's exceptions; nothing here logs or returns an error code.
#pragma once

#include "ZvrException.h"
#include "ZvrString.h"
#include "qamutility/wipe.h"
#include "win32/services.h"

class CServiceController {
public:
    explicit CServiceController(LPCWSTR serviceName);
    ~CServiceController();
    CServiceController(const CServiceController&) = delete;
    CServiceController& operator=(const CServiceController&) = delete;

    void ConnectService();
    DWORD GetStatus();
    DWORD Start();
    DWORD Stop();
    DWORD Pause();
    DWORD Resume();
    // plain: stop and start in place; otherwise a detached script does both and this returns
    // SERVICE_RUNNING at once.
    DWORD Restart(bool plain);
    DWORD WaitForExpectedState(DWORD expectedState);
    void SetStartupType(DWORD startType);
    void SetLocalSystemLogon(bool desktopInteraction);
    // Both strings are wiped once the account is set.
    void SetUserLogon(WipedString& userName, WipedString& password);

    const CZvrString& ServiceName() const { return m_serviceName; }

private:
    DWORD ControlTo(DWORD target, DWORD expected, LPCWSTR operation, LPCWSTR refusal, bool start, DWORD control);
    DWORD RestartByScript();

    CZvrString m_serviceName;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};
