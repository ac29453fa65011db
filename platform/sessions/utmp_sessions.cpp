// Logins from the utmp file: every live USER_PROCESS record is a session.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>

#include "hl/root.h"
#include "hl/strings.h"
#include "sessions/login_sessions.h"

namespace hl {

namespace {

std::string FixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A record stays behind when its login ended without logging out (a crash, a kill); the login
// process tells whether anyone is still there.
bool IsAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The lines a local console login uses: the system console, the virtual terminals and the X displays.
bool IsConsoleLine(const std::string& line) {
    if (line == "console") return true;
    if (line.rfind("tty", 0) == 0) return AllDigits(std::string_view(line).substr(3));
    if (line.rfind(":", 0) == 0) {
        std::string_view display = std::string_view(line).substr(1);
        return AllDigits(display.substr(0, display.find('.')));
    }
    return false;
}

std::vector<utmp> ReadRecords(const std::string& path) {
    std::vector<utmp> records;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return records;
    utmp record;
    for (;;) {
        ssize_t n = read(fd, &record, sizeof record);
        if (n == -1 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof record)) break;  // the end, or a torn last record
        records.push_back(record);
    }
    close(fd);
    return records;
}

}  // namespace

std::string UtmpPath() { return RootedPath("/var/run/utmp"); }

void AddUtmpSessions(LoginSessions* out) {
    for (const utmp& r : ReadRecords(UtmpPath())) {
        if (r.ut_type != USER_PROCESS || !r.ut_user[0] || !IsAlive(r.ut_pid)) continue;
        LoginSession s;
        s.loginProcess = r.ut_pid;
        s.linuxSession = r.ut_session ? static_cast<pid_t>(r.ut_session) : r.ut_pid;
        s.id = static_cast<DWORD>(s.linuxSession);
        if (out->Find(s.id)) continue;  // one login, recorded twice
        s.state = WTSActive;
        s.hasUser = true;
        s.userName = FixedText(r.ut_user, sizeof r.ut_user);
        std::string line = FixedText(r.ut_line, sizeof r.ut_line);
        if (out->console == WTS_CURRENT_SESSION && IsConsoleLine(line)) {
            out->console = s.id;
            s.winStation = u"Console";
        } else {
            s.winStation = Utf8ToUtf16(line);
        }
        out->sessions.push_back(std::move(s));
    }
}

}  // namespace hl
