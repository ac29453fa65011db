// The token calls: opening, duplicating, querying and adjusting tokens.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "files/file_errors.h"
#include "security/privileges.h"
#include "security/sid_util.h"
#include "security/token_object.h"

using namespace hl;
using namespace hl::sec;

// The process area's; weak so that tokens of other processes are offered once that area is built.
extern "C" DWORD GetProcessId(HANDLE Process) __attribute__((weak));

namespace {

// Another process's credentials, from /proc: the real ids, which an impersonating thread of it
// leaves alone.
bool CredentialsOfProcess(DWORD pid, TokenCredentials* out) {
    // Reads /proc/<pid>/status; a pid with no status file fails the call.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    bool uid = false, gid = false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // The Uid: and Gid: lines list real, effective, saved and file-system ids in that order;
        // extracting only the first field takes the real id.
        if (key == "Uid:") uid = static_cast<bool>(fields >> out->uid);
        else if (key == "Gid:") gid = static_cast<bool>(fields >> out->gid);
        else if (key == "Groups:") {
            // Groups: lists the supplementary ids; they are appended to whatever out->groups
            // already holds.
            gid_t g;
            while (fields >> g) out->groups.push_back(g);
        }
    }
    // Both id lines must have parsed; a missing Groups: line is not an error.
    return uid && gid;
}

bool CallerIsRoot() { return geteuid() == 0; }

// Builds an information block in the caller's buffer: fixed part first, SIDs behind it, the
// pointers pointing into the same buffer.
class InfoWriter {
public:
    // `fixed` is the size of the structure part; SIDs are laid out behind it in the order they are
    // added.
    explicit InfoWriter(size_t fixed) : size_(fixed) {}
    // Reserves the SID's bytes and returns its offset from the buffer start; nothing is written
    // until WriteSids. Example: fixed 16 and a 12-byte SID give offset 16 and size 28; a second
    // SID then lands at 28.
    size_t AddSid(const SidBytes& sid) {
        size_t at = size_;
        sids_.push_back({at, sid});
        size_ += sid.size();
        return at;
    }
    size_t Size() const { return size_; }
    // Copies each recorded SID to its reserved offset; base must hold at least Size() bytes.
    void WriteSids(BYTE* base) const {
        for (const auto& [at, sid] : sids_) std::memcpy(base + at, sid.data(), sid.size());
    }

private:
    size_t size_;
    std::vector<std::pair<size_t, SidBytes>> sids_;
};

// The required size reaches *returnLength on failure too, so a caller can probe with a null
// buffer, allocate and retry; nothing is written to the buffer here.
BOOL Deliver(LPVOID buffer, DWORD length, PDWORD returnLength, size_t size) {
    *returnLength = static_cast<DWORD>(size);
    if (!buffer || length < size) return hl::FailWith(ERROR_INSUFFICIENT_BUFFER);
    return TRUE;
}

template <typename T>
BOOL DeliverValue(LPVOID buffer, DWORD length, PDWORD returnLength, T value) {
    if (!Deliver(buffer, length, returnLength, sizeof(T))) return FALSE;
    std::memcpy(buffer, &value, sizeof(T));
    return TRUE;
}

// A SID_AND_ATTRIBUTES-headed block (TOKEN_USER, TOKEN_OWNER, TOKEN_MANDATORY_LABEL, ...).
BOOL DeliverSidBlock(LPVOID buffer, DWORD length, PDWORD returnLength, const SidBytes& sid, DWORD attributes,
                     size_t fixed) {
    // The SID goes directly after the fixed structure, so its pointer is base + fixed.
    InfoWriter w(fixed);
    size_t at = w.AddSid(sid);
    if (!Deliver(buffer, length, returnLength, w.Size())) return FALSE;
    auto* base = static_cast<BYTE*>(buffer);
    // Zeroing makes padding and unset fields read as zero.
    std::memset(base, 0, fixed);
    PSID p = base + at;
    // The SID pointer is the first member of each block type, so it is stored at offset zero.
    std::memcpy(base, &p, sizeof p);
    // TOKEN_OWNER and TOKEN_PRIMARY_GROUP hold only the pointer and are smaller than
    // SID_AND_ATTRIBUTES, so attributes are written only for blocks such as TOKEN_USER and
    // TOKEN_MANDATORY_LABEL.
    if (fixed >= sizeof(SID_AND_ATTRIBUTES)) std::memcpy(base + offsetof(SID_AND_ATTRIBUTES, Attributes), &attributes, 4);
    w.WriteSids(base);
    return TRUE;
}

std::vector<SidBytes> GroupSids(const TokenCredentials& c) {
    // The primary group comes first, then supplementary groups without repeats. Example: gid 1000
    // with groups {1000, 27} gives the SIDs of 1000 and 27, then Everyone, Users and Authenticated
    // Users: five entries.
    std::vector<SidBytes> sids{SidOfGid(c.gid)};
    for (gid_t g : c.groups) {
        SidBytes s = SidOfGid(g);
        if (std::find(sids.begin(), sids.end(), s) == sids.end()) sids.push_back(s);
    }
    // Every logged-on account is in these on Windows.
    for (const SidBytes* s : {&EveryoneSid(), &UsersSid(), &AuthenticatedUsersSid()})
        if (std::find(sids.begin(), sids.end(), *s) == sids.end()) sids.push_back(*s);
    return sids;
}

BOOL DeliverGroups(LPVOID buffer, DWORD length, PDWORD returnLength, const TokenCredentials& c) {
    std::vector<SidBytes> sids = GroupSids(c);
    // One SID_AND_ATTRIBUTES per SID, so the SIDs start after the count and all n entries.
    const size_t fixed = offsetof(TOKEN_GROUPS, Groups) + sids.size() * sizeof(SID_AND_ATTRIBUTES);
    InfoWriter w(fixed);
    std::vector<size_t> at;
    for (const SidBytes& s : sids) at.push_back(w.AddSid(s));
    // All sizes are known before any write, so a short buffer only receives the required length.
    if (!Deliver(buffer, length, returnLength, w.Size())) return FALSE;
    auto* base = static_cast<BYTE*>(buffer);
    auto* groups = static_cast<TOKEN_GROUPS*>(buffer);
    groups->GroupCount = static_cast<DWORD>(sids.size());
    for (size_t i = 0; i < sids.size(); ++i) {
        groups->Groups[i].Sid = base + at[i];
        // Every group is reported as mandatory and enabled.
        groups->Groups[i].Attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    }
    w.WriteSids(base);
    return TRUE;
}

BOOL DeliverPrivileges(LPVOID buffer, DWORD length, PDWORD returnLength, const std::map<DWORD, DWORD>& held) {
    // No SIDs here: the block is the count plus one LUID_AND_ATTRIBUTES per held privilege.
    const size_t size = offsetof(TOKEN_PRIVILEGES, Privileges) + held.size() * sizeof(LUID_AND_ATTRIBUTES);
    if (!Deliver(buffer, length, returnLength, size)) return FALSE;
    auto* out = static_cast<TOKEN_PRIVILEGES*>(buffer);
    out->PrivilegeCount = static_cast<DWORD>(held.size());
    size_t i = 0;
    // The map key becomes the LUID's low part with a zero high part; map order yields ascending
    // LUIDs.
    for (const auto& [luid, attributes] : held) out->Privileges[i++] = LUID_AND_ATTRIBUTES{{luid, 0}, attributes};
    return TRUE;
}

}  // namespace

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return hl::FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Token> token;
    // The pseudo-handle and a handle naming this process's own id both reach the one shared
    // process token, so privilege changes through either are seen by both.
    if (ProcessHandle == GetCurrentProcess()) {
        token = ProcessToken();
    } else {
        // When GetProcessId is not linked in, the pid is 0 and any handle but the pseudo-handle is
        // rejected.
        DWORD pid = GetProcessId ? GetProcessId(ProcessHandle) : 0;
        if (!pid) return hl::FailWith(ERROR_INVALID_HANDLE);
        if (pid == GetCurrentProcessId()) {
            token = ProcessToken();
        } else {
            TokenCredentials c;
            if (!CredentialsOfProcess(pid, &c)) return hl::FailWith(ERROR_INVALID_HANDLE);
            // Another user's process token is theirs; root may open any.
            if (!CallerIsRoot() && c.uid != geteuid()) return hl::FailWith(ERROR_ACCESS_DENIED);
            // Rebuilt from that process's /proc real ids on each open, so separate opens do not
            // share privilege changes.
            token = MakeToken(c, TokenPrimary, SecurityImpersonation, nullptr);
        }
    }
    *TokenHandle = NewTokenHandle(token, DesiredAccess);
    return TRUE;
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle) {
    if (!TokenHandle) return hl::FailWith(ERROR_INVALID_PARAMETER);
    // Only the calling thread's pseudo-handle is accepted.
    if (ThreadHandle != GetCurrentThread()) return hl::FailWith(ERROR_INVALID_HANDLE);
    std::shared_ptr<Token> token = ThreadToken();
    // A thread that is not impersonating has no token of its own.
    if (!token) return hl::FailWith(ERROR_NO_TOKEN);
    *TokenHandle = NewTokenHandle(token, DesiredAccess);
    return TRUE;
}

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken) {
    // Levels outside Anonymous..Delegation and types other than primary or impersonation are
    // rejected before the handle is looked up.
    if (!phNewToken || ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation ||
        (TokenType != TokenPrimary && TokenType != TokenImpersonation))
        return hl::FailWith(ERROR_INVALID_PARAMETER);
    auto handle = LookupHandleAs<sec::TokenHandle>(hExistingToken);
    if (!handle) return hl::FailWith(ERROR_INVALID_HANDLE);
    // The rights checked are those of the handle passed in.
    if (!(handle->access & TOKEN_DUPLICATE)) return hl::FailWith(ERROR_ACCESS_DENIED);
    Token& source = *handle->token;
    // A token that only identifies its user cannot be made into one that acts as the user.
    if (source.type == TokenImpersonation && source.level < SecurityImpersonation &&
        (TokenType == TokenPrimary || ImpersonationLevel > source.level))
        return hl::FailWith(ERROR_BAD_IMPERSONATION_LEVEL);
    // The copy has its own credentials and privileges, so adjusting it leaves the source
    // unchanged; the logon is shared. A zero access request reuses the source handle's mask.
    std::shared_ptr<Token> copy = CopyToken(source, TokenType, ImpersonationLevel);
    *phNewToken = NewTokenHandle(copy, dwDesiredAccess ? dwDesiredAccess : handle->access);
    return TRUE;
}

BOOL DuplicateToken(HANDLE ExistingTokenHandle, SECURITY_IMPERSONATION_LEVEL ImpersonationLevel,
                    PHANDLE DuplicateTokenHandle) {
    // Always an impersonation token with query and impersonate rights; only the level comes from
    // the caller.
    return DuplicateTokenEx(ExistingTokenHandle, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, ImpersonationLevel,
                            TokenImpersonation, DuplicateTokenHandle);
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength) {
    // TokenFromHandle has already set the last error when this fails.
    std::shared_ptr<Token> token = TokenFromHandle(TokenHandle, TOKEN_QUERY);
    if (!token) return FALSE;
    // Checked after the handle, so a bad handle reports ERROR_INVALID_HANDLE even with a null
    // ReturnLength.
    if (!ReturnLength) return hl::FailWith(ERROR_NOACCESS);
    TokenCredentials c;
    std::map<DWORD, DWORD> privileges;
    {
        // State is copied under the lock and delivered from the copies, so the caller's buffer is
        // filled without the lock held and from one consistent snapshot.
        std::lock_guard<std::mutex> g(token->lock);
        c = token->credentials;
        privileges = token->privileges;
    }
    // Only uid 0 counts as elevated: it selects System integrity and TokenElevation 1; other
    // tokens report Medium and 0.
    const bool elevated = c.uid == 0;
    switch (TokenInformationClass) {
        case TokenUser:
            return DeliverSidBlock(TokenInformation, TokenInformationLength, ReturnLength, SidOfUid(c.uid), 0,
                                   sizeof(TOKEN_USER));
        case TokenOwner:
            // The owner reported is the user's own SID.
            return DeliverSidBlock(TokenInformation, TokenInformationLength, ReturnLength, SidOfUid(c.uid), 0,
                                   sizeof(TOKEN_OWNER));
        case TokenPrimaryGroup:
            return DeliverSidBlock(TokenInformation, TokenInformationLength, ReturnLength, SidOfGid(c.gid), 0,
                                   sizeof(TOKEN_PRIMARY_GROUP));
        case TokenIntegrityLevel:
            return DeliverSidBlock(
                TokenInformation, TokenInformationLength, ReturnLength,
                IntegrityLabelSid(elevated ? SECURITY_MANDATORY_SYSTEM_RID : SECURITY_MANDATORY_MEDIUM_RID),
                SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED, sizeof(TOKEN_MANDATORY_LABEL));
        case TokenGroups: return DeliverGroups(TokenInformation, TokenInformationLength, ReturnLength, c);
        case TokenPrivileges:
            return DeliverPrivileges(TokenInformation, TokenInformationLength, ReturnLength, privileges);
        case TokenType: return DeliverValue(TokenInformation, TokenInformationLength, ReturnLength, token->type);
        case TokenImpersonationLevel:
            // Only impersonation tokens have a level to report; a primary token fails.
            if (token->type != TokenImpersonation) return hl::FailWith(ERROR_INVALID_PARAMETER);
            return DeliverValue(TokenInformation, TokenInformationLength, ReturnLength, token->level);
        case TokenSessionId: return DeliverValue(TokenInformation, TokenInformationLength, ReturnLength, c.sessionId);
        case TokenElevationType:
            // No split tokens: every token is a whole one.
            return DeliverValue(TokenInformation, TokenInformationLength, ReturnLength, TokenElevationTypeDefault);
        case TokenElevation:
            return DeliverValue(TokenInformation, TokenInformationLength, ReturnLength,
                                TOKEN_ELEVATION{elevated ? 1u : 0u});
        // No token has a linked token, so this query fails for every token.
        case TokenLinkedToken: return hl::FailWith(ERROR_NO_SUCH_LOGON_SESSION);
        default:
            // Known classes without handling fail as unsupported; numbers outside the enumeration
            // fail as invalid.
            if (TokenInformationClass > 0 && TokenInformationClass < MaxTokenInfoClass)
                return hl::FailWith(ERROR_NOT_SUPPORTED);
            return hl::FailWith(ERROR_INVALID_PARAMETER);
    }
}

BOOL SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength) {
    // The class is checked first, so any other class fails before the handle is examined.
    if (TokenInformationClass != TokenSessionId) {
        if (TokenInformationClass > 0 && TokenInformationClass < MaxTokenInfoClass)
            return hl::FailWith(ERROR_NOT_SUPPORTED);
        return hl::FailWith(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<Token> token = TokenFromHandle(TokenHandle, TOKEN_ADJUST_SESSIONID);
    if (!token) return FALSE;
    // The value must be exactly one DWORD.
    if (!TokenInformation || TokenInformationLength != sizeof(DWORD)) return hl::FailWith(ERROR_BAD_LENGTH);
    // Moving a token between sessions takes the trusted computing base privilege: root's.
    if (!CallerIsRoot()) return hl::FailWith(ERROR_PRIVILEGE_NOT_HELD);
    DWORD session;
    // memcpy makes no alignment assumption about the caller's buffer.
    std::memcpy(&session, TokenInformation, sizeof session);
    // Needed because the process token is shared by every handle that reaches it.
    std::lock_guard<std::mutex> g(token->lock);
    token->credentials.sessionId = session;
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) return hl::FailWith(ERROR_INVALID_PARAMETER);
    // The LUID's low part is the entry's number and the high part zero, matching how tokens key
    // their privileges.
    const Privilege* p = PrivilegeByName(lpName);
    if (!p) return hl::FailWith(ERROR_NO_SUCH_PRIVILEGE);
    *lpLuid = LUID{p->luid, 0};
    return TRUE;
}

BOOL LookupPrivilegeNameW(LPCWSTR lpSystemName, PLUID lpLuid, LPWSTR lpName, LPDWORD cchName) {
    if (!lpLuid || !cchName) return hl::FailWith(ERROR_INVALID_PARAMETER);
    const Privilege* p = PrivilegeByLuid(*lpLuid);
    if (!p) return hl::FailWith(ERROR_NO_SUCH_PRIVILEGE);
    std::u16string_view name = p->name;
    // *cchName counts characters. Example: a 16-character name needs 17 with the terminator; a
    // null lpName or a count of 16 gets 17 back with ERROR_INSUFFICIENT_BUFFER.
    if (!lpName || *cchName < name.size() + 1) {
        *cchName = static_cast<DWORD>(name.size() + 1);
        return hl::FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    // On success the name is terminated and *cchName becomes the length without the terminator, 16
    // in that example.
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = 0;
    *cchName = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    // Query access is needed only when the previous state is to be returned.
    std::shared_ptr<Token> token =
        TokenFromHandle(TokenHandle, TOKEN_ADJUST_PRIVILEGES | (PreviousState ? TOKEN_QUERY : 0));
    if (!token) return FALSE;
    // With DisableAllPrivileges set, NewState is not read.
    if (!DisableAllPrivileges && !NewState) return hl::FailWith(ERROR_INVALID_PARAMETER);

    // Held across computing, reporting and committing, so no other adjustment can interleave.
    std::lock_guard<std::mutex> g(token->lock);
    // The changes are worked out first: with a previous-state buffer too small nothing changes.
    std::map<DWORD, DWORD> next = token->privileges;
    bool notAll = false;
    if (DisableAllPrivileges) {
        // Only the enabled bit is cleared; SE_PRIVILEGE_ENABLED_BY_DEFAULT bits and the entries
        // remain.
        for (auto& [luid, attributes] : next) attributes &= ~SE_PRIVILEGE_ENABLED;
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& change = NewState->Privileges[i];
            // A nonzero high part never matches, since held privileges are keyed by low part
            // alone; unmatched LUIDs are skipped, not fatal.
            auto it = change.Luid.HighPart == 0 ? next.find(change.Luid.LowPart) : next.end();
            if (it == next.end()) {
                notAll = true;
                continue;
            }
            // REMOVED wins over ENABLED when both are set; an entry with neither is disabled.
            if (change.Attributes & SE_PRIVILEGE_REMOVED) next.erase(it);
            else if (change.Attributes & SE_PRIVILEGE_ENABLED) it->second |= SE_PRIVILEGE_ENABLED;
            else it->second &= ~SE_PRIVILEGE_ENABLED;
        }
    }
    // Lists old attributes only for entries that changed or were removed. Example: holding A
    // enabled and B disabled, enabling B and naming an unknown C gives previous = [B disabled],
    // next with A and B enabled, and ERROR_NOT_ALL_ASSIGNED.
    std::vector<LUID_AND_ATTRIBUTES> previous;
    for (const auto& [luid, attributes] : token->privileges) {
        auto it = next.find(luid);
        if (it == next.end() || it->second != attributes) previous.push_back({{luid, 0}, attributes});
    }
    if (PreviousState) {
        const size_t size = offsetof(TOKEN_PRIVILEGES, Privileges) + previous.size() * sizeof(LUID_AND_ATTRIBUTES);
        // ReturnLength is required only when a previous state is requested.
        if (!ReturnLength) return hl::FailWith(ERROR_NOACCESS);
        *ReturnLength = static_cast<DWORD>(size);
        // The required size is already reported, and returning here leaves the token unchanged.
        if (BufferLength < size) return hl::FailWith(ERROR_INSUFFICIENT_BUFFER);
        PreviousState->PrivilegeCount = static_cast<DWORD>(previous.size());
        std::memcpy(PreviousState->Privileges, previous.data(), previous.size() * sizeof(LUID_AND_ATTRIBUTES));
    }
    // Committed only after every failure point has passed.
    token->privileges = std::move(next);
    // The call succeeds even when some LUIDs were not held, so callers must read the last error to
    // tell partial from complete success.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}
