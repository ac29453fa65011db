// LookupAccountNameW, LookupAccountSidW and GetUserNameW, with their probe-then-read contract.
#include <unistd.h>

#include <cstring>

#include "files/file_errors.h"
#include "security/accounts.h"

using namespace hl::sec;
using hl::FailWith;

namespace {

// A null system name means this machine. Any other name must pass IsLocalMachineName: empty, ".",
// the NetBIOS name or a DNS name of this host.
bool IsLocalSystem(LPCWSTR systemName) { return !systemName || IsLocalMachineName(systemName); }

// Copies text with its NUL into a buffer of *cch characters; *cch becomes the length without it.
void CopyText(const std::u16string& text, LPWSTR buffer, LPDWORD cch) {
    // The caller must already have checked that the buffer holds size + 1 characters. For
    // "BUILTIN" this writes 8 characters, the NUL included, and sets *cch to 7.
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *cch = static_cast<DWORD>(text.size());
}

}  // namespace

BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    // Sid and ReferencedDomainName may be null so a caller can probe for sizes. Their size
    // pointers and peUse may not be null.
    if (!lpAccountName || !cbSid || !cchReferencedDomainName || !peUse) return FailWith(ERROR_INVALID_PARAMETER);
    if (!IsLocalSystem(lpSystemName)) return FailWith(ERROR_BAD_NETPATH);
    Account account;
    if (!AccountByName(lpAccountName, &account)) return FailWith(ERROR_NONE_MAPPED);
    const DWORD sidSize = static_cast<DWORD>(account.sid.size());
    const DWORD domainSize = static_cast<DWORD>(account.domain.size() + 1);
    // If either buffer is missing or too small, both required sizes are written back: the SID in
    // bytes, the domain in characters counting its NUL. The call then fails with
    // ERROR_INSUFFICIENT_BUFFER so the caller can allocate and call again.
    if (!Sid || *cbSid < sidSize || !ReferencedDomainName || *cchReferencedDomainName < domainSize) {
        *cbSid = sidSize;
        *cchReferencedDomainName = domainSize;
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Sid, account.sid.data(), sidSize);
    *cbSid = sidSize;
    // On success the domain count drops to the length without the NUL. For "BUILTIN" the probe
    // reports 8 and success reports 7.
    CopyText(account.domain, ReferencedDomainName, cchReferencedDomainName);
    *peUse = account.use;
    return TRUE;
}

BOOL LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName, LPWSTR ReferencedDomainName,
                       LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    if (!Sid || !cchName || !cchReferencedDomainName || !peUse) return FailWith(ERROR_INVALID_PARAMETER);
    // The SID is checked before the system name, so a bad SID reports ERROR_INVALID_SID even when
    // the name is remote.
    if (!IsValidSid(Sid)) return FailWith(ERROR_INVALID_SID);
    if (!IsLocalSystem(lpSystemName)) return FailWith(ERROR_BAD_NETPATH);
    Account account;
    if (!AccountBySid(Sid, &account)) return FailWith(ERROR_NONE_MAPPED);
    const DWORD nameSize = static_cast<DWORD>(account.name.size() + 1);
    const DWORD domainSize = static_cast<DWORD>(account.domain.size() + 1);
    // This uses the same probe contract as LookupAccountNameW, with both name and domain counted
    // in characters including the NUL.
    if (!Name || *cchName < nameSize || !ReferencedDomainName || *cchReferencedDomainName < domainSize) {
        *cchName = nameSize;
        *cchReferencedDomainName = domainSize;
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    CopyText(account.name, Name, cchName);
    CopyText(account.domain, ReferencedDomainName, cchReferencedDomainName);
    *peUse = account.use;
    return TRUE;
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) return FailWith(ERROR_INVALID_PARAMETER);
    // The effective uid is the calling thread's own: an impersonating thread names its user.
    Account account;
    // An euid that has no passwd entry maps to no account, and the call fails with
    // ERROR_NONE_MAPPED.
    if (!AccountBySid(SidOfUid(geteuid()).data(), &account)) return FailWith(ERROR_NONE_MAPPED);
    const DWORD size = static_cast<DWORD>(account.name.size() + 1);
    if (!lpBuffer || *pcbBuffer < size) {
        *pcbBuffer = size;
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    // Unlike the two lookups, the count stays the same on success and includes the NUL. For a user
    // named "root" both the probe and the successful call leave *pcbBuffer at 5.
    std::memcpy(lpBuffer, account.name.c_str(), size * sizeof(WCHAR));
    *pcbBuffer = size;
    return TRUE;
}
