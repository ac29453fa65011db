// Folders the machine always has (the temporary folder, the known folders), made when a fresh
// machine-state root lacks them.
#pragma once

#include <sys/types.h>

#include <string>

namespace hl {

// Makes every missing folder of the absolute `path`: the last with `mode` (exactly, whatever the
// umask), those above it with 0755. False with errno when one cannot be made.
bool EnsureFolder(const std::string& path, mode_t mode);

}  // namespace hl
