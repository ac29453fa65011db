// Descriptors on open files: the one place that reads and writes a file's owner, mode and ACLs
// for the security calls.
#pragma once

#include "security/descriptor_model.h"

namespace hl::sec {

// As hl::ApplySecurityDescriptor, on a descriptor already read.
bool ApplyDescriptorModel(int fd, bool isDirectory, const DescriptorModel& model, SECURITY_INFORMATION what,
                          DWORD* error);
// The parts `what` names, read from the open file (a symbolic link is refused).
bool ReadFileDescriptorModel(int fd, SECURITY_INFORMATION what, DescriptorModel* out, DWORD* error);
// Opens a path for its security without following a final symbolic link (O_PATH); -1 with *error.
int OpenForSecurity(LPCWSTR path, DWORD* error);

}  // namespace hl::sec
