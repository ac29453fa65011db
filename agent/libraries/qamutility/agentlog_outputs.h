// The agent log's optional outputs, switched on by mode bits: the console and the plain-text
// install log. The caller holds the log mutex while they write.
#pragma once

#include <string>

#include "win32/types.h"

namespace qam {

// "<name>\t<source>\t\t<message>\r\n" on standard output.
void WriteConsoleRecord(DWORD severity, LPCWSTR source, LPCWSTR message);

// One line appended to the install log; without a source the line carries neither severity name
// nor source.
void WriteInstallLogRecord(DWORD severity, LPCWSTR source, LPCWSTR message);

// "<common application data>/Tollan/Tollan Agent/InstallLogs/QAMHUBC.log", worked out once per
// process and machine-state root (a singleton of the utility library).
std::u16string InstallLogPath();

}  // namespace qam
