/*
 * Gives a session's user name, looked up by uid when the session knows one, else the recorded
 * name, and the computer name as every domain.
 */
#include "sessions/session_names.h"

#include "hl/strings.h"
#include "security/accounts.h"

namespace hl {

std::u16string UserNameOf(const LoginSession& session) {
    if (!session.hasUser) return {};
    if (!session.uidKnown) return Utf8ToUtf16(session.userName);
    sec::UnixUser user;
    return sec::UnixUserByUid(session.uid, &user) ? Utf8ToUtf16(user.name) : std::u16string();
}

std::u16string ComputerDomain() { return sec::ComputerName(); }

}  // namespace hl
