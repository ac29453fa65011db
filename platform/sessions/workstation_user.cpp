// NetWkstaUserGetInfo: the logged-on user, from the login sessions.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "sessions/login_sessions.h"
#include "sessions/session_names.h"
#include "win32/lm.h"

using namespace hl;

namespace {

// Null for an unknown id and for a session without a user, so the next choice is tried.
const LoginSession* WithUser(const LoginSessions& sessions, DWORD id) {
    const LoginSession* s = sessions.Find(id);
    return s && s->hasUser ? s : nullptr;
}

// The caller's own login; for a caller outside every login (a service), the console's, else the
// first active one.
const LoginSession* WorkstationSession(const LoginSessions& sessions) {
    // A service sits in session 0, which has no user, so it falls through to the console.
    if (const LoginSession* own = WithUser(sessions, SessionOfProcess(sessions, getpid()))) return own;
    if (const LoginSession* console = WithUser(sessions, sessions.console)) return console;
    for (const LoginSession& s : sessions.sessions)
        if (s.hasUser && s.state == WTSActive) return &s;
    return nullptr;
}

// A block holding `fixed` zeroed bytes (the structure) and then the texts, as NetApiBufferFree
// releases it; texts[i] is pointed at its copy.
BYTE* NewBlock(size_t fixed, std::initializer_list<std::pair<const std::u16string*, LMSTR*>> texts) {
    // For level 1 with user "root" and a domain of 8 characters: the structure, then 10 + 18 + 2 +
    // 18 bytes of texts.
    size_t bytes = fixed;
    for (const auto& [text, slot] : texts) bytes += (text->size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    // The texts start right after the structure, each followed by its terminator.
    auto* next = reinterpret_cast<WCHAR*>(block + fixed);
    for (const auto& [text, slot] : texts) {
        std::memcpy(next, text->c_str(), (text->size() + 1) * sizeof(WCHAR));
        *slot = next;
        next += text->size() + 1;
    }
    return block;
}

}  // namespace

NET_API_STATUS NetWkstaUserGetInfo(LMSTR reserved, DWORD level, LPBYTE* bufptr) {
    if (reserved || !bufptr) return ERROR_INVALID_PARAMETER;
    if (level != 0 && level != 1) return ERROR_INVALID_LEVEL;
    LoginSessions sessions = CurrentLoginSessions();
    const LoginSession* s = WorkstationSession(sessions);
    std::u16string user = s ? UserNameOf(*s) : std::u16string();
    // Empty covers both no session and a uid that no account has.
    if (user.empty()) return ERROR_NOT_LOGGED_ON;
    // `none` is still copied as a lone terminator, so oth_domains points at "" rather than being
    // null.
    const std::u16string domain = ComputerDomain(), none;
    BYTE* info = nullptr;
    if (level == 0) {
        WKSTA_USER_INFO_0 fields{};
        info = NewBlock(sizeof fields, {{&user, &fields.wkui0_username}});
        // NewBlock wrote its pointers into the local `fields`, so the structure is copied in only
        // after the block is filled.
        if (info) std::memcpy(info, &fields, sizeof fields);
    } else {
        WKSTA_USER_INFO_1 fields{};
        info = NewBlock(sizeof fields, {{&user, &fields.wkui1_username},
                                        {&domain, &fields.wkui1_logon_domain},
                                        {&none, &fields.wkui1_oth_domains},
                                        {&domain, &fields.wkui1_logon_server}});
        if (info) std::memcpy(info, &fields, sizeof fields);
    }
    if (!info) return ERROR_NOT_ENOUGH_MEMORY;
    *bufptr = info;
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
    // Releases the calloc'd block from NewBlock.
    std::free(Buffer);
    return NERR_Success;
}
