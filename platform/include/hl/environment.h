// The process environment inside the layer. glibc's getenv and setenv do not synchronise with each
// other, so every reader and writer of the layer holds one process-wide lock (the Win32 environment
// functions take it too).
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace hl {

std::mutex& EnvironmentLock();
// getenv under the lock, with the exact name; nullopt when unset.
std::optional<std::string> GetEnv(const char* name);

}  // namespace hl
