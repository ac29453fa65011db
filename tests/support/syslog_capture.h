// What a piece of code sends to the system log, caught for a test: the code runs in a child with a
// mount namespace of its own, whose /dev is a fresh tmpfs holding a datagram socket at /dev/log (and
// the usual character devices), so the machine's own log neither sees the records nor is needed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace hl_test {

struct CapturedSyslog {
    int exitCode = -1;                  // the body's result, or -1 when the child failed or died
    std::string failure;                // why nothing could be caught, when that is so
    std::vector<std::string> messages;  // each datagram as sent, "<priority>..." included
};

namespace syslog_capture_detail {

// In the child: a private /dev with the socket in place. Returns the socket, or -1 with a reason.
inline int PrivateDevLog(std::string* failure) {
    static const char* const kDevices[] = {"null", "zero", "random", "urandom"};
    struct stat devices[4] = {};
    for (int i = 0; i < 4; ++i) stat((std::string("/dev/") + kDevices[i]).c_str(), &devices[i]);
    if (unshare(CLONE_NEWNS) != 0) return *failure = "unshare", -1;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return *failure = "private /", -1;
    if (mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0) return *failure = "tmpfs on /dev", -1;
    for (int i = 0; i < 4; ++i)
        if (S_ISCHR(devices[i].st_mode) &&
            mknod((std::string("/dev/") + kDevices[i]).c_str(), S_IFCHR | 0666, devices[i].st_rdev) != 0)
            return *failure = "device node", -1;
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return *failure = "bind /dev/log", -1;
    return sock;
}

}  // namespace syslog_capture_detail

// Runs body in the child and returns what it sent to the system log, in order. Needs root.
inline CapturedSyslog CaptureSyslog(const std::function<int()>& body) {
    CapturedSyslog result;
    int report[2];
    if (pipe(report) != 0) return result.failure = "pipe", result;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string failure;
        int sock = syslog_capture_detail::PrivateDevLog(&failure);
        std::string out;
        int code = 100;
        if (sock < 0) {
            out = "F" + failure;
        } else {
            closelog();  // a connection inherited from the parent would go to the machine's log
            code = body();
            closelog();
            char buffer[65536];
            pollfd p{sock, POLLIN, 0};
            while (poll(&p, 1, 0) == 1) {
                ssize_t n = recv(sock, buffer, sizeof buffer, 0);
                if (n < 0) break;
                out += "M" + std::to_string(n) + ":" + std::string(buffer, static_cast<size_t>(n));
            }
        }
        for (size_t at = 0; at < out.size();) {
            ssize_t n = write(report[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        _exit(code);
    }
    close(report[1]);
    std::string in;
    char buffer[4096];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) in.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (!in.empty() && in[0] == 'F') return result.failure = in.substr(1), result;
    for (size_t at = 0; at < in.size() && in[at] == 'M';) {
        size_t colon = in.find(':', at);
        if (colon == std::string::npos) break;
        size_t length = std::stoul(in.substr(at + 1, colon - at - 1));
        result.messages.push_back(in.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return result;
}

}  // namespace hl_test
