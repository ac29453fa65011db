// LogonUserW over PAM.
#include <cstring>

#include <string>

#include "files/file_errors.h"
#include "hl/strings.h"
#include "security/accounts.h"
#include "security/pam_session.h"
#include "security/rights_store.h"
#include "security/token_object.h"

using namespace hl;
using namespace hl::sec;

namespace {

// The password as UTF-8 for PAM, converted straight into storage that is wiped when it goes (no
// temporary copy is left behind on the stack or the heap).
class Secret {
public:
    explicit Secret(LPCWSTR text) {
        if (!text) return;
        std::u16string_view wide(text);
        text_.reserve(wide.size() * kMaxUtf8PerUtf16);
        AppendUtf16AsUtf8(wide, &text_);
    }
    ~Secret() { explicit_bzero(text_.data(), text_.capacity()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const std::string& get() const { return text_; }

private:
    std::string text_;
};

// Who may log on as a batch job: root, the members of group root (Administrators, who hold the
// right by default on Windows too), and whoever the LSA store grants SeBatchLogonRight, to the
// account, one of its groups, or everyone.
bool HoldsBatchLogonRight(const TokenCredentials& c) {
    if (c.uid == 0 || c.gid == 0) return true;
    std::vector<SidBytes> sids{SidOfUid(c.uid), SidOfGid(c.gid)};
    for (gid_t g : c.groups) {
        if (g == 0) return true;
        sids.push_back(SidOfGid(g));
    }
    sids.push_back(EveryoneSid());
    sids.push_back(UsersSid());
    sids.push_back(AuthenticatedUsersSid());
    return AnyHoldsRight(sids, u"SeBatchLogonRight");
}

bool IsSupportedType(DWORD type) {
    return type == LOGON32_LOGON_INTERACTIVE || type == LOGON32_LOGON_NETWORK || type == LOGON32_LOGON_BATCH;
}

bool IsKnownType(DWORD type) {
    return IsSupportedType(type) || type == LOGON32_LOGON_SERVICE || type == LOGON32_LOGON_UNLOCK ||
           type == LOGON32_LOGON_NETWORK_CLEARTEXT || type == LOGON32_LOGON_NEW_CREDENTIALS;
}

}  // namespace

BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken) {
    if (!lpszUsername || !phToken) return FailWith(ERROR_INVALID_PARAMETER);
    *phToken = nullptr;
    if (!IsKnownType(dwLogonType) || dwLogonProvider > LOGON32_PROVIDER_WINNT50)
        return FailWith(ERROR_INVALID_PARAMETER);
    // Service and credential-forwarding logons have no counterpart here.
    if (!IsSupportedType(dwLogonType)) return FailWith(ERROR_NOT_SUPPORTED);
    // Accounts of other domains cannot log on to this computer.
    if (lpszDomain && !IsLocalMachineName(lpszDomain)) return FailWith(ERROR_LOGON_FAILURE);

    const std::string user = Utf16ToUtf8(lpszUsername);
    std::shared_ptr<PamSession> logon;
    {
        // Wiped as soon as PAM has checked it.
        Secret password(lpszPassword);
        if (DWORD error = PamSession::Logon(PamSession::kService, user, password.get(), &logon)) return FailWith(error);
    }
    UnixUser account;
    if (!UnixUserByName(user, &account)) return FailWith(ERROR_LOGON_FAILURE);

    TokenCredentials c;
    c.uid = account.uid;
    c.gid = account.gid;
    c.groups = UnixGroupsOf(account);
    // A logon belongs to the session of the process that makes it.
    c.sessionId = [] {
        std::shared_ptr<Token> self = ProcessToken();
        std::lock_guard<std::mutex> g(self->lock);
        return self->credentials.sessionId;
    }();
    if (dwLogonType == LOGON32_LOGON_BATCH && !HoldsBatchLogonRight(c)) return FailWith(ERROR_LOGON_TYPE_NOT_GRANTED);

    // A network logon yields an impersonation token, as on Windows; the others a primary one.
    const TOKEN_TYPE type = dwLogonType == LOGON32_LOGON_NETWORK ? TokenImpersonation : TokenPrimary;
    *phToken = NewTokenHandle(MakeToken(c, type, SecurityImpersonation, std::move(logon)), TOKEN_ALL_ACCESS);
    return TRUE;
}
