// Logins from logind (sd-login): its user sessions, and the active session of seat0 as the console.
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>

#include "hl/strings.h"
#include "sessions/login_sessions.h"

namespace hl {

namespace {

// sd-login hands out strings and arrays allocated with malloc.
struct Freed {
    char* text = nullptr;
    ~Freed() { free(text); }
};

std::string SessionText(int (*get)(const char*, char**), const std::string& id) {
    Freed value;
    if (get(id.c_str(), &value.text) < 0 || !value.text) return {};
    return value.text;
}

}  // namespace

DWORD SessionNumberOfLogindId(const std::string& id) {
    size_t digits = id.find_first_of("0123456789");
    if (digits == std::string::npos) return 0x40000000u;
    DWORD number = static_cast<DWORD>(std::strtoul(id.c_str() + digits, nullptr, 10));
    return digits == 0 ? number : (0x40000000u | (number & 0x3FFFFFFFu));
}

bool AddLogindSessions(LoginSessions* out) {
    char** ids = nullptr;
    int count = sd_get_sessions(&ids);
    if (count <= 0 || !ids) {
        free(ids);
        return false;
    }
    std::string console;
    {
        Freed active;
        if (sd_seat_get_active("seat0", &active.text, nullptr) >= 0 && active.text) console = active.text;
    }
    for (int i = 0; i < count; ++i) {
        std::string id = ids[i];
        free(ids[i]);
        // Greeters, lock screens and background jobs have no interactive user.
        if (SessionText(sd_session_get_class, id) != "user") continue;
        std::string state = SessionText(sd_session_get_state, id);
        // A closing session's user has logged out; only lingering processes remain.
        if (state != "active" && state != "online") continue;
        uid_t uid;
        if (sd_session_get_uid(id.c_str(), &uid) < 0) continue;
        LoginSession s;
        s.id = SessionNumberOfLogindId(id);
        if (s.id == 0 || out->Find(s.id)) continue;
        s.logindId = id;
        // "online" is a session on a seat that another session has taken over: disconnected, as a
        // Windows session is after a user switch.
        s.state = state == "active" ? WTSActive : WTSDisconnected;
        s.hasUser = true;
        s.uid = uid;
        s.uidKnown = true;
        if (id == console) {
            out->console = s.id;
            s.winStation = u"Console";
        } else {
            std::string tty = SessionText(sd_session_get_tty, id);
            if (tty.empty()) tty = SessionText(sd_session_get_display, id);
            s.winStation = Utf8ToUtf16(tty.empty() ? id : tty);
        }
        out->sessions.push_back(std::move(s));
    }
    free(ids);
    return out->sessions.size() > 1;
}

DWORD LogindSessionOfProcess(const LoginSessions& sessions, pid_t pid) {
    Freed id;
    if (sd_pid_get_session(pid, &id.text) < 0 || !id.text) return 0;
    for (const LoginSession& s : sessions.sessions)
        if (s.id != 0 && s.logindId == id.text) return s.id;
    return 0;
}

}  // namespace hl
