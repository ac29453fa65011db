// Real Linux users for logon and impersonation tests: made with useradd and chpasswd, removed
// with userdel -r. Only root can make them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace security_test {

class TestUser {
public:
    // A new user "hltest_<pid>_<n>" with the password, n passing over names already taken; null (and a
    // test failure) when it cannot be made.
    static std::unique_ptr<TestUser> Create(const std::string& password);
    ~TestUser();

    const std::string& name() const { return name_; }
    std::u16string wname() const;
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& home() const { return home_; }
    // Changes the account's password and account aging with chage's options ("-E", "2000-01-01").
    bool Age(const std::vector<std::string>& options) const;

private:
    TestUser() = default;
    std::string name_;
    bool created_ = false;  // only a user this object made is removed by it
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
};

}  // namespace security_test
