// SDDL text is outside input (task data and configuration can carry it): any text either fails
// with an error code or converts into a descriptor that writes back as text which converts into
// the very same descriptor.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG length = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, &length)) return 0;
    if (!IsValidSecurityDescriptor(sd) || GetSecurityDescriptorLength(sd) != length) std::abort();
    const SECURITY_INFORMATION all = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                     DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
    LPWSTR written = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, all, &written, nullptr)) std::abort();
    PSECURITY_DESCRIPTOR again = nullptr;
    ULONG againLength = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(written, SDDL_REVISION_1, &again, &againLength) ||
        againLength != length || std::memcmp(sd, again, length) != 0)
        std::abort();
    LocalFree(again);
    LocalFree(written);
    LocalFree(sd);
    return 0;
}
