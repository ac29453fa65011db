// SDDL text to and from descriptor values.
#pragma once

#include <string>
#include <string_view>

#include "security/descriptor_model.h"

namespace hl::sec {

// False with ERROR_INVALID_PARAMETER for malformed text, ERROR_NONE_MAPPED for an unknown alias.
bool ParseSddl(std::u16string_view text, DescriptorModel* out, DWORD* error);
// The parts `what` names (OWNER_, GROUP_, DACL_, SACL_ or LABEL_SECURITY_INFORMATION).
std::u16string FormatSddl(const DescriptorModel& model, SECURITY_INFORMATION what);

// The two-letter codes of SDDL, shared by parser and writer.
struct SddlCode {
    char16_t text[3];
    DWORD value;
};
const std::vector<SddlCode>& SddlAceFlagCodes();
// Composite rights first (FA, FR, ...), then single bits, so the writer prefers the short forms.
const std::vector<SddlCode>& SddlRightCodes();

}  // namespace hl::sec
