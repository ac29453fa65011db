#include "files/creation_security.h"

#include "win32/errors.h"

namespace hl {

// The security area's: owner, mode and POSIX ACL entries from a descriptor, on an open descriptor.
// Weak until that area is part of every build, so the file calls link without it and refuse to
// create an object whose security they cannot set.
bool ApplySecurityDescriptor(int fd, bool isDirectory, PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION what,
                             DWORD* error) __attribute__((weak));

namespace {
// Owner, group, DACL, SACL and label: whichever of them the descriptor carries.
constexpr SECURITY_INFORMATION kEveryPartOfANewObject = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
}

DWORD ApplyCreationSecurity(int fd, bool isDirectory, const SECURITY_ATTRIBUTES* sa) {
    if (!sa || !sa->lpSecurityDescriptor) return ERROR_SUCCESS;
    if (!ApplySecurityDescriptor) return ERROR_NOT_SUPPORTED;
    DWORD error = ERROR_SUCCESS;
    if (ApplySecurityDescriptor(fd, isDirectory, sa->lpSecurityDescriptor, kEveryPartOfANewObject, &error))
        return ERROR_SUCCESS;
    return error ? error : ERROR_INVALID_SECURITY_DESCR;
}

}  // namespace hl
