// Service names: which texts can be unit names, and finding a service by key name in any case or
// by display name.
#pragma once

#include <string>

#include "services/manager_bus.h"

namespace hl::svc {

constexpr char kServiceSuffix[] = ".service";

// The unit name for a key name; false (nothing else done) when the key name cannot name a unit.
bool UnitNameFor(const std::u16string& keyName, std::string* unit);
// The key name of a ".service" unit name.
std::u16string KeyNameOf(const std::string& unit);

// The unit whose name matches exactly, else the first (in byte order) that matches without regard
// to case; 0, 1060 or the bus's code.
DWORD FindServiceUnit(ManagerBus& bus, const std::string& unit, std::string* found, std::string* path);
// The unit whose Description equals the display name without regard to case; 0, 1060 or the bus's code.
DWORD FindByDisplayName(ManagerBus& bus, const std::u16string& displayName, std::string* found);

}  // namespace hl::svc
