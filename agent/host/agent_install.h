// Where the agent's programs are and where the agent records that: "InstallDir" under
// HKLM "SOFTWARE\Zenvar\Zenvar Agent".
#pragma once

#include <string>

#include "windows.h"

namespace hearthline {

// The agent's own folder, without a trailing "/": where the task-handler library, the agent's COM
// modules and QamAgentDesktop.exe lie. They lie beside the platform library, wherever the loader
// found it through hearthline's RUNPATH: the program's own folder in a build tree, the private
// library folder (/usr/lib/<multiarch>/hearthline) in an installed or unpacked package.
std::u16string AgentFolder();
// Writes "InstallDir"; a Win32 error code.
LONG WriteInstallDir(const std::u16string& folder);
// Removes "InstallDir" when it names `folder`, so that unregistering one copy of the agent leaves
// another copy's registration alone; a Win32 error code (ERROR_SUCCESS when there was nothing to remove).
LONG RemoveInstallDir(const std::u16string& folder);

}  // namespace hearthline
