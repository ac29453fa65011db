// Names the session calls report.
#pragma once

#include <string>

#include "sessions/login_sessions.h"

namespace hl {

// The account logged on in the session as the source names it ("" for none, or for a logind uid
// that no account has).
std::u16string UserNameOf(const LoginSession& session);
// The domain of every local account: the computer name.
std::u16string ComputerDomain();

}  // namespace hl
