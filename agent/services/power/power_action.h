// What the power service does with a power action element, apart from the machine it acts on: the
// element read into a request, and the checks that decide whether and how to act.
#pragma once

#include <string>

#include "windows.h"

enum class PowerVerb { Reboot, PowerOff, Suspend, Hibernate };

struct PowerRequest {
    std::u16string type;
    bool forceAppToClose = false;
    bool onPendingReboot = false;
};

// The machine as the decision needs it. One implementation acts through logind, one records the
// request under a relocated machine-state root.
class PowerMachine {
public:
    virtual ~PowerMachine() = default;
    // A reboot is pending (a package asked for one).
    virtual bool RebootPending() = 0;
    // The machine can carry the verb out at all.
    virtual bool Supports(PowerVerb verb) = 0;
    // Who holds a lock that blocks the verb; empty when nobody does.
    virtual std::u16string BlockingInhibitor(PowerVerb verb) = 0;
    // Initiates the verb; restarts and shutdowns start after `delaySeconds`.
    virtual HRESULT Start(PowerVerb verb, bool ignoreInhibitors, DWORD delaySeconds, const std::u16string& request) = 0;
    // Whether an initiated restart or shutdown still waits to start.
    virtual HRESULT ActionWaiting(bool* waiting) = 0;
};

// The element "powerAction" with its "type" (required), "forceAppToClose" and "onPendingReboot".
// E_INVALIDARG when the text is no such element; a parse failure gives the parser's code.
HRESULT ParsePowerAction(LPCWSTR xml, PowerRequest* request);
// "Restart", "Shutdown", "Suspend", "Hibernate" in any case; false for any other type.
bool VerbForType(const std::u16string& type, PowerVerb* verb);
// The verb's name as logind spells it ("reboot", "poweroff", "suspend", "hibernate").
const char16_t* VerbName(PowerVerb verb);

// Checks the request against the machine and starts it: E_INVALIDARG for an unknown type,
// QAM_E_NO_PENDING_REBOOT when only a pending reboot was to be acted on and none is,
// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) when the machine cannot do it, and
// HRESULT_FROM_WIN32(ERROR_BUSY) when an inhibitor lock blocks it and the request does not force
// applications to close. Each refusal is logged.
HRESULT CarryOutPowerAction(const PowerRequest& request, const std::u16string& xml, PowerMachine& machine,
                            DWORD delaySeconds);
