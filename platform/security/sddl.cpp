// The SDDL conversion calls.
#include <cstring>

#include "security/sddl.h"
#include "files/file_errors.h"

using namespace hl::sec;
using hl::FailWith;

// Parses the SDDL text into a model and returns it as one self-relative descriptor block.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize) {
    // Both the text and the output pointer are required; the size output is optional.
    if (!StringSecurityDescriptor || !SecurityDescriptor) return FailWith(ERROR_INVALID_PARAMETER);
    if (StringSDRevision != SDDL_REVISION_1) return FailWith(ERROR_UNKNOWN_REVISION);
    DescriptorModel model;
    DWORD error;
    if (!ParseSddl(StringSecurityDescriptor, &model, &error)) return FailWith(error);
    DWORD size;
    // AllocSelfRelative fills size with the block's length, which is passed back only when asked
    // for.
    PSECURITY_DESCRIPTOR sd = AllocSelfRelative(model, &size);
    if (!sd) return FALSE;
    *SecurityDescriptor = sd;
    if (SecurityDescriptorSize) *SecurityDescriptorSize = size;
    return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                          DWORD RequestedStringSDRevision,
                                                          SECURITY_INFORMATION SecurityInformation,
                                                          LPWSTR* StringSecurityDescriptor,
                                                          PULONG StringSecurityDescriptorLen) {
    if (!SecurityDescriptor || !StringSecurityDescriptor) return FailWith(ERROR_INVALID_PARAMETER);
    if (RequestedStringSDRevision != SDDL_REVISION_1) return FailWith(ERROR_UNKNOWN_REVISION);
    DescriptorModel model;
    DWORD error;
    // The caller's descriptor is read into a model first; FormatSddl then writes only the parts
    // SecurityInformation names.
    if (!ReadDescriptor(SecurityDescriptor, &model, &error)) return FailWith(error);
    std::u16string text = FormatSddl(model, SecurityInformation);
    // The byte count includes the terminator, so the memcpy from c_str copies it too; e.g. 10
    // characters give 22 bytes.
    size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    // The string is a LocalAlloc block, so the caller releases it with LocalFree.
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, bytes));
    if (!out) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, text.c_str(), bytes);
    *StringSecurityDescriptor = out;
    // This length is in characters and counts the terminator, unlike the byte count above.
    if (StringSecurityDescriptorLen) *StringSecurityDescriptorLen = static_cast<ULONG>(text.size() + 1);
    return TRUE;
}
