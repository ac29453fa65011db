// The owner of a locally allocated descriptor and the SDDL conversion the agent's descriptors share.
#include "qamutility/security_descriptors.h"

namespace qam {

LocalSecurityDescriptor::LocalSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor), attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

LocalSecurityDescriptor::~LocalSecurityDescriptor() {
    if (descriptor_) LocalFree(descriptor_);
}

PSECURITY_DESCRIPTOR SecurityDescriptorFromSddl(const std::u16string& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

}  // namespace qam
