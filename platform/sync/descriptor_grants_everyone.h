// The one question the sync objects ask of a security descriptor.
#pragma once

namespace hl {

// Whether a security descriptor lets everyone use the object: its DACL is present and null.
// Decides between mode 0666 and 0600 for named objects; null (default security) grants no one else.
bool DescriptorGrantsEveryone(const void* securityDescriptor);

}  // namespace hl
