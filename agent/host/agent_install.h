// Where the agent's programs are and where the agent records that: "InstallDir" under
// HKLM "SOFTWARE\Zenvar\Zenvar Agent".
#pragma once

#include <string>

#include "windows.h"

namespace hearthline {

// The folder of the running `hearthline` (the agent's programs), without a trailing "/".
std::u16string ProgramFolder();
// Writes "InstallDir"; a Win32 error code.
LONG WriteInstallDir(const std::u16string& folder);

}  // namespace hearthline
