// A login for tests: a utmp record below the test's machine-state root, held by a live login process
// (a child sleeping in a Linux session of its own), as login(1) leaves one behind. Shared by every
// test that needs someone logged on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "hl/root.h"
#include "win32/core.h"

namespace sessions_test {

// The domain every local login reports: the computer name.
inline std::u16string ComputerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    return std::u16string(name, size);
}

class UtmpLogin {
public:
    // `line` decides the kind of login: "tty1" or "console" a console login, "pts/0" a remote one.
    UtmpLogin(const std::string& user, const std::string& line) {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            for (;;) pause();
        }
        EXPECT_GT(pid_, 0);
        Append(user, line, USER_PROCESS, pid_);
    }
    ~UtmpLogin() { End(); }
    UtmpLogin(const UtmpLogin&) = delete;
    UtmpLogin& operator=(const UtmpLogin&) = delete;

    // The session: the Linux session the login process leads.
    DWORD SessionId() const { return static_cast<DWORD>(pid_); }
    pid_t Pid() const { return pid_; }

    // The login process ends; its record stays behind, as after a crash.
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    static void Append(const std::string& user, const std::string& line, short type, pid_t pid) {
        std::string path = hl::RootedPath("/var/run/utmp");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        utmp r{};
        r.ut_type = type;
        r.ut_pid = pid;
        r.ut_session = pid;
        std::strncpy(r.ut_line, line.c_str(), sizeof r.ut_line);
        std::strncpy(r.ut_id, line.c_str() + (line.size() > 4 ? line.size() - 4 : 0), sizeof r.ut_id);
        std::strncpy(r.ut_user, user.c_str(), sizeof r.ut_user);
        timeval now{};
        gettimeofday(&now, nullptr);
        r.ut_tv.tv_sec = static_cast<int32_t>(now.tv_sec);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
        close(fd);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace sessions_test
