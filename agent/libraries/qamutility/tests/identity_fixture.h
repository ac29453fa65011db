// What the identity tests share: real Linux users (made and removed by the security area's test
// helper), logins written to utmp in the test's root, and tokens read as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_user.h"
#include "../../../../platform/security/tests/token_text.h"
#include "../../../../platform/sessions/tests/utmp_login.h"
#include "hl/strings.h"
#include "win32/security.h"
#include "win32/wtsapi32.h"

namespace identity_test {

using security_test::TestUser;
using sessions_test::UtmpLogin;

inline std::u16string UserSidText(uid_t uid) { return u"S-1-22-1-" + hl::Utf8ToUtf16(std::to_string(uid)); }

// A user logged on with a login of its own, and the token a service gets for that login.
class LoggedOn {
public:
    LoggedOn(const std::string& user, const std::string& line) : login_(user, line) {
        EXPECT_TRUE(WTSQueryUserToken(login_.SessionId(), &token_)) << user;
    }
    ~LoggedOn() {
        if (token_) CloseHandle(token_);
    }
    LoggedOn(const LoggedOn&) = delete;
    LoggedOn& operator=(const LoggedOn&) = delete;

    HANDLE Token() const { return token_; }
    DWORD SessionId() const { return login_.SessionId(); }
    pid_t LoginProcess() const { return login_.Pid(); }

private:
    UtmpLogin login_;
    HANDLE token_ = nullptr;
};

// The calling thread acts as the token's user for the life of the object.
class Impersonating {
public:
    explicit Impersonating(HANDLE token) { EXPECT_TRUE(ImpersonateLoggedOnUser(token)); }
    ~Impersonating() { EXPECT_TRUE(RevertToSelf()); }
    Impersonating(const Impersonating&) = delete;
    Impersonating& operator=(const Impersonating&) = delete;
};

}  // namespace identity_test

#define SKIP_UNLESS_ROOT()                                                                  \
    do {                                                                                    \
        if (!hl_test::IsRoot()) GTEST_SKIP() << "users, logins and ownership need root"; \
    } while (0)
