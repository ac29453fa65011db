// The two machines the power service acts on: the real one through logind, and, below a relocated
// machine-state root, one that only records the request, so that no test or example ever powers
// the host off.
#pragma once

#include <memory>

#include "power_action.h"

// The volatile key where a recorded request is kept until the next boot, as a scheduled shutdown is.
inline constexpr WCHAR kRecordedPowerActionKey[] = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\Power Service";

// The machine for the current root.
std::unique_ptr<PowerMachine> MachineForRoot();
std::unique_ptr<PowerMachine> MakeLogindMachine();
std::unique_ptr<PowerMachine> MakeRecordingMachine();

// The agent's "PowerActionDelay" setting (REG_DWORD seconds under
// HKEY_LOCAL_MACHINE\SOFTWARE\Zenvar\Zenvar Agent), or the default when it is absent or no DWORD.
DWORD PowerActionDelaySeconds();
inline constexpr DWORD kDefaultPowerActionDelaySeconds = 10;

// Debian's marker of a pending reboot, below the machine-state root.
bool RebootRequiredMarkerExists();
