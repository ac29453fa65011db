// Security::Token::CopyToken: the primary copy a launch runs under, elevated when asked and possible.
#include "qamutility/agentlog.h"
#include "qamutility/security_token.h"

namespace Security {

// The source token is returned as is when it is already elevated or no elevation is asked for.
// Otherwise the source's linked token is used when it can be read. `out` is emptied first, so a
// failed call never leaves an earlier token in it.
bool Token::CopyToken(Token& out, HANDLE source, bool needElevated) {
    out.Reset();
    const bool sourceElevated = IsTokenElevated(source);
    LogMessage(LOG_SEVERITY_TRACE, u"Security", u"Security::Token::CopyToken: need %lselevated token, source token %lselevated",
               needElevated ? u"" : u"not ", sourceElevated ? u"already " : u"not ");

    Token linked;
    HANDLE chosen = source;
    if (needElevated && !sourceElevated) {
        TOKEN_LINKED_TOKEN link{};
        DWORD size = 0;
        if (GetTokenInformation(source, TokenLinkedToken, &link, sizeof link, &size)) {
            LogMessage(LOG_SEVERITY_TRACE, u"Security", u"Security::Token::CopyToken: Will use linked token");
            linked.Reset(link.LinkedToken);
            chosen = linked.Get();
        } else if (GetLastError() == ERROR_NO_SUCH_LOGON_SESSION || GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
            LogMessage(LOG_SEVERITY_TRACE, u"Security",
                       u"Security::Token::CopyToken: The user is not an administrator, will use source token");
        } else {
            LogErrorMessage(LOG_SEVERITY_TRACE, u"Security", GetLastError(),
                            u"Security::Token::CopyToken: Unable to get linked token, will use source token");
        }
    }

    DWORD error = ERROR_SUCCESS;
    // A desired access of 0 asks for the same access as the chosen token.
    if (!DuplicateTokenEx(chosen, 0, nullptr, SecurityImpersonation, TokenPrimary, out.Receive())) {
        error = GetLastError();
        LogErrorMessage(LOG_SEVERITY_WARNING, u"Security", error, u"Security::Token::CopyToken: Failed to duplicate token");
        out.Reset();
    }
    LogMessage(LOG_SEVERITY_TRACE, u"Security", u"Security::Token::CopyToken: result: token %ls, token %ls",
               chosen ? u"found" : u"not found", out ? u"duplicated" : u"duplication failed");
    // Restores the duplication's error code (ERROR_SUCCESS when it worked), so that the logging
    // calls do not decide what the caller reads from GetLastError.
    SetLastError(error);
    return static_cast<bool>(out);
}

}  // namespace Security
