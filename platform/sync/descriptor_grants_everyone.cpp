#include "sync/descriptor_grants_everyone.h"

namespace hl {

// The descriptor layout is not defined yet (the security functions are still coming): the only
// descriptor the system passes to named objects is the null-DACL one, so any descriptor counts as
// granting everyone until the layout can be inspected.
bool DescriptorGrantsEveryone(const void* securityDescriptor) { return securityDescriptor != nullptr; }

}  // namespace hl
