// Every test case runs in a fresh machine-state root (HEARTHLINE_ROOT), made before the case
// starts and removed after it, so no test sees another's registry, log or files.
#pragma once

#include <string>

namespace hl_test {

// The root of the running test case.
const std::string& CurrentRoot();
// A path below the current root.
std::string RootPath(const std::string& rel);
// Reads a whole file into a string (empty when it cannot be read).
std::string ReadFile(const std::string& path);
// True when the process runs as root (tests that need it skip otherwise).
bool IsRoot();

}  // namespace hl_test
