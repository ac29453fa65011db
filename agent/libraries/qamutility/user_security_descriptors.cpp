// Descriptors made for one user, from its SID text.
#include <string>

#include "qamutility/security_descriptors.h"
#include "qamutility/security_token.h"
#include "win32/format.h"

namespace qam {

namespace {

// The calling thread's user as SID text.
bool CallerSidText(std::u16string* text) {
    Security::Token token;
    Security::Sid sid;
    // Fails if the calling thread's token cannot be opened or its user SID cannot be read. Both
    // callers then return null.
    if (!Security::OpenCallerToken(token, TOKEN_QUERY) || !Security::GetTokenUserSid(token.Get(), sid)) return false;
    *text = Security::SidToString(sid.Get());
    return true;
}

}  // namespace

PSECURITY_DESCRIPTOR CreateCurrentUserSecurityDescriptor() {
    std::u16string text;
    if (!CallerSidText(&text)) return nullptr;
    // The caller owns the object. A protected DACL (P) blocks inherited entries and grants the
    // same mask to the caller, builtin administrators and LocalSystem. Child objects and
    // containers inherit these entries (OICI).
    return SecurityDescriptorFromSddl(
        hl::FormatW(u"O:%sD:P(A;OICI;0x101FFFFF;;;%s)(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)", text, text));
}

PSECURITY_DESCRIPTOR CreateOwnerOnlyFileSecurityDescriptor() {
    std::u16string text;
    if (!CallerSidText(&text)) return nullptr;
    // Only the caller is granted full file access (FA). With no owner part, the descriptor sets no
    // owner.
    return SecurityDescriptorFromSddl(hl::FormatW(u"D:P(A;;FA;;;%s)", text));
}

PSECURITY_DESCRIPTOR CreateSecurityDescriptorForSid(LPCWSTR sidText) {
    // Null text is refused with ERROR_INVALID_PARAMETER. Any non-null text goes into the SDDL as
    // given, with builtin administrators as owner.
    if (!sidText) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return SecurityDescriptorFromSddl(
        hl::FormatW(u"O:BAD:P(A;OICI;0x101FFFFF;;;%s)(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)", sidText));
}

}  // namespace qam
