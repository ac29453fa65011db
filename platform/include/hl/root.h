// The machine-state root: every path and name the layer keeps on the machine lives below
// HEARTHLINE_ROOT (unset: "/"), so tests and examples never touch each other or the machine.
#pragma once

#include <string>
#include <string_view>

namespace hl {

// The root as set now, without a trailing "/" ("" for "/"). Read on every call so a test can
// switch roots between cases.
std::string MachineRoot();
// rel is an absolute path on the machine ("/var/lib/hearthline/registry.db"); returns it below the root.
std::string RootedPath(std::string_view rel);
// A short stable tag of the root, for names that must not collide between roots (shared memory).
std::string RootTag();

}  // namespace hl
