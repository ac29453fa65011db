#include "test_user.h"

#include <fcntl.h>
#include <string.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hl/strings.h"

namespace security_test {

namespace {

// Runs a program with its arguments, feeding `input` to its standard input; its exit status.
int Run(std::vector<std::string> args, const std::string& input = "") {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], 0);
        // userdel's notes about missing mail spools are no news to a test.
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[0]);
    if (!input.empty()) (void)!write(pipeFds[1], input.data(), input.size());
    close(pipeFds[1]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kUseraddNameInUse = 9;

// Other test programs may change /etc/passwd at the same moment; the tools then fail to take its lock.
int RunWithRetries(const std::vector<std::string>& args, const std::string& input = "") {
    int rc = -1;
    for (int attempt = 0; attempt < 50 && rc != 0 && rc != kUseraddNameInUse; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        rc = Run(args, input);
    }
    return rc;
}

}  // namespace

std::unique_ptr<TestUser> TestUser::Create(const std::string& password) {
    static std::atomic<int> counter{0};
    std::unique_ptr<TestUser> user(new TestUser);
    // Process ids come round again, and a run that was killed leaves its users behind: a name already
    // taken is passed over, never reused, and never removed by this object.
    int rc = -1;
    for (int tries = 0; tries < 100 && !user->created_; ++tries) {
        user->name_ = "hltest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        if (getpwnam(user->name_.c_str())) continue;
        rc = RunWithRetries({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", user->name_});
        user->created_ = rc == 0;
        if (rc != 0 && rc != kUseraddNameInUse) break;
    }
    if (!user->created_) {
        ADD_FAILURE() << "useradd " << user->name_ << " failed (exit status " << rc << ")";
        return nullptr;
    }
    // Built in one buffer that is wiped afterwards, so tests can look for copies of a password
    // that the code under test leaves behind.
    std::string line;
    line.reserve(user->name_.size() + password.size() + 2);
    line.append(user->name_).append(":").append(password).append("\n");
    const int changed = RunWithRetries({"/usr/sbin/chpasswd"}, line);
    explicit_bzero(line.data(), line.size());
    if (changed != 0) {
        ADD_FAILURE() << "chpasswd for " << user->name_ << " failed";
        return nullptr;  // the destructor removes the user
    }
    passwd* pw = getpwnam(user->name_.c_str());
    if (!pw) {
        ADD_FAILURE() << "no passwd entry for " << user->name_;
        return nullptr;
    }
    user->uid_ = pw->pw_uid;
    user->gid_ = pw->pw_gid;
    user->home_ = pw->pw_dir;
    return user;
}

bool TestUser::Age(const std::vector<std::string>& options) const {
    std::vector<std::string> args{"/usr/bin/chage"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name_);
    return RunWithRetries(args) == 0;
}

TestUser::~TestUser() {
    if (!created_) return;
    if (RunWithRetries({"/usr/sbin/userdel", "-r", name_}) != 0) ADD_FAILURE() << "userdel " << name_ << " failed";
}

std::u16string TestUser::wname() const { return hl::Utf8ToUtf16(name_); }

}  // namespace security_test
