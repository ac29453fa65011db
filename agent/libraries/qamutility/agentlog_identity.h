// Who writes a record: the computer, the running executable and the module that holds this code.
#pragma once

#include <string>

namespace qam {

// The computer's physical DNS host name, or empty.
std::u16string PhysicalDnsHostName();
// The file name (no folder) of the running executable.
std::u16string ExecutableFileName();
// The file name (no folder) of the executable or library this code is linked into.
std::u16string ThisModuleFileName();

}  // namespace qam
