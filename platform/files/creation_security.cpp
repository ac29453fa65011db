/*
 * Creating a file or folder with a SECURITY_ATTRIBUTES takes two calls. CreationMode picks the
 * mode before the object exists, and ApplyCreationSecurity applies the descriptor once the caller
 * holds a descriptor for the new object. Both treat a null attributes pointer or a null descriptor
 * as nothing to apply.
 */
#include "files/creation_security.h"

#include "hl/security_apply.h"
#include "win32/errors.h"
#include "win32/security.h"

namespace hl {

mode_t CreationMode(const SECURITY_ATTRIBUTES* sa, mode_t usual) {
    if (!sa || !sa->lpSecurityDescriptor) return usual;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // A descriptor that cannot be read gives mode 0, the narrowest choice.
    if (!GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted)) return 0;
    return present ? 0 : usual;
}

DWORD ApplyCreationSecurity(int fd, bool isDirectory, const SECURITY_ATTRIBUTES* sa) {
    if (!sa || !sa->lpSecurityDescriptor) return ERROR_SUCCESS;
    // A new object takes whichever parts the descriptor carries.
    constexpr SECURITY_INFORMATION kEveryPart = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                                LABEL_SECURITY_INFORMATION;
    DWORD error = ERROR_SUCCESS;
    if (ApplySecurityDescriptor(fd, isDirectory, sa->lpSecurityDescriptor, kEveryPart, &error)) return ERROR_SUCCESS;
    // A failure that left the error at zero still reports ERROR_INVALID_SECURITY_DESCR, so the
    // caller never takes an unapplied descriptor for success.
    return error ? error : ERROR_INVALID_SECURITY_DESCR;
}

}  // namespace hl
