// The LSA policy calls over the rights store.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/kernel_object.h"
#include "security/accounts.h"
#include "security/names.h"
#include "security/privileges.h"
#include "security/rights_store.h"
#include "win32/lsa.h"

using namespace hl;
using namespace hl::sec;

namespace {

// A policy handle's object, holding only the access mask granted at open, which the account-rights
// calls check.
class PolicyObject : public KernelObject {
public:
    explicit PolicyObject(ACCESS_MASK access) : access(access) {}
    const ACCESS_MASK access;
};

// What any caller may open a policy for; asking for more, beyond READ_CONTROL, takes root.
constexpr ACCESS_MASK kLookupOnly = POLICY_LOOKUP_NAMES | POLICY_VIEW_LOCAL_INFORMATION;

// Adding and removing read, change and write an account's list: one change at a time, or two
// threads granting different rights would lose one.
std::mutex& StoreLock() {
    // Allocated and never deleted, so the lock stays usable while static objects are destroyed at
    // exit.
    static auto* lock = new std::mutex;
    return *lock;
}

NTSTATUS StatusFromRegistry(LSTATUS rc) {
    switch (rc) {
        case ERROR_SUCCESS: return STATUS_SUCCESS;
        case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return STATUS_NO_MEMORY;
        // Other codes, ERROR_FILE_NOT_FOUND among them, fold into STATUS_UNSUCCESSFUL; callers
        // handle not-found before mapping.
        default: return STATUS_UNSUCCESSFUL;
    }
}

std::u16string_view View(const LSA_UNICODE_STRING& s) {
    // Length counts bytes, not characters, so a Length of 10 views 5 WCHARs; a null Buffer gives
    // an empty view.
    return s.Buffer ? std::u16string_view(s.Buffer, s.Length / sizeof(WCHAR)) : std::u16string_view();
}

// The canonical names of the rights asked for; false when one names no privilege or right.
bool CanonicalRights(PLSA_UNICODE_STRING rights, ULONG count, std::vector<std::u16string>* out) {
    for (ULONG i = 0; i < count; ++i) {
        std::u16string_view name = View(rights[i]);
        // Privilege names are tried before logon rights, and storing the canonical spelling keeps
        // one spelling per right in the store. On false, out may already hold earlier names, which
        // callers discard.
        if (const Privilege* p = PrivilegeByName(name)) out->emplace_back(p->name);
        else if (const char16_t* r = LogonRightByName(name)) out->emplace_back(r);
        else return false;
    }
    return true;
}

NTSTATUS PolicyFor(LSA_HANDLE handle, std::shared_ptr<PolicyObject>* out) {
    *out = LookupHandleAs<PolicyObject>(handle);
    if (!*out) return STATUS_INVALID_HANDLE;
    // Every account-rights call needs POLICY_LOOKUP_NAMES on the handle, whatever else it was
    // opened with.
    if (!((*out)->access & POLICY_LOOKUP_NAMES)) return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle) {
    if (!PolicyHandle) return STATUS_INVALID_PARAMETER;
    // A null SystemName means this computer.
    if (SystemName && !IsLocalMachineName(View(*SystemName))) return STATUS_NOT_SUPPORTED;
    ACCESS_MASK access = DesiredAccess;
    // MAXIMUM_ALLOWED is granted as full access rather than reduced to what the caller may hold,
    // so a non-root caller asking for it is refused below.
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= POLICY_ALL_ACCESS;
    if (access & GENERIC_READ) access |= READ_CONTROL | POLICY_VIEW_AUDIT_INFORMATION | POLICY_GET_PRIVATE_INFORMATION;
    // For example, GENERIC_EXECUTE becomes READ_CONTROL plus the lookup rights and passes for any
    // caller, while GENERIC_READ adds audit and private-information rights and needs root.
    if (access & GENERIC_EXECUTE) access |= READ_CONTROL | kLookupOnly;
    // Drops the generic bits and anything that is not a policy right, before both the root check
    // and the stored mask.
    access &= POLICY_ALL_ACCESS;
    // Changing who holds which rights is an administrator's business: root's.
    if ((access & ~(kLookupOnly | READ_CONTROL)) && geteuid() != 0) return STATUS_ACCESS_DENIED;
    *PolicyHandle = InsertHandle(std::make_shared<PolicyObject>(access));
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) {
    // Checked first so this call cannot close a handle of another kind.
    if (!LookupHandleAs<PolicyObject>(ObjectHandle)) return STATUS_INVALID_HANDLE;
    RemoveHandle(ObjectHandle);
    return STATUS_SUCCESS;
}

NTSTATUS LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING UserRights,
                             ULONG CountOfRights) {
    std::shared_ptr<PolicyObject> policy;
    if (NTSTATUS status = PolicyFor(PolicyHandle, &policy)) return status;
    if (!AccountSid || !UserRights || CountOfRights == 0) return STATUS_INVALID_PARAMETER;
    if (!SidIsValid(AccountSid)) return STATUS_INVALID_SID;
    std::vector<std::u16string> added;
    // Names are resolved before taking the lock, so a bad name fails without touching the store.
    if (!CanonicalRights(UserRights, CountOfRights, &added)) return STATUS_NO_SUCH_PRIVILEGE;
    const SidBytes sid = SidCopy(AccountSid);
    std::lock_guard<std::mutex> g(StoreLock());
    std::vector<std::u16string> rights;
    LSTATUS rc = ReadAccountRights(sid, &rights);
    // No stored list means the account has no entry yet, and creating one takes
    // POLICY_CREATE_ACCOUNT.
    if (rc == ERROR_FILE_NOT_FOUND && !(policy->access & POLICY_CREATE_ACCOUNT)) return STATUS_ACCESS_DENIED;
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return StatusFromRegistry(rc);
    for (const std::u16string& r : added) {
        bool held = false;
        // Matching ignores case and also sees rights pushed earlier in this loop, so a right named
        // twice in one call is added once.
        for (const std::u16string& existing : rights) held = held || EqualNoCase(existing, r);
        if (!held) rights.push_back(r);
    }
    // The whole list is written back while the lock is still held, so no other change can slip in
    // between the read and the write.
    return StatusFromRegistry(WriteAccountRights(sid, rights));
}

NTSTATUS LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                PLSA_UNICODE_STRING UserRights, ULONG CountOfRights) {
    std::shared_ptr<PolicyObject> policy;
    if (NTSTATUS status = PolicyFor(PolicyHandle, &policy)) return status;
    if (!AccountSid || (!AllRights && (!UserRights || CountOfRights == 0))) return STATUS_INVALID_PARAMETER;
    if (!SidIsValid(AccountSid)) return STATUS_INVALID_SID;
    std::vector<std::u16string> removed;
    // With AllRights, the names in UserRights are neither needed nor checked.
    if (!AllRights && !CanonicalRights(UserRights, CountOfRights, &removed)) return STATUS_NO_SUCH_PRIVILEGE;
    const SidBytes sid = SidCopy(AccountSid);
    std::lock_guard<std::mutex> g(StoreLock());
    std::vector<std::u16string> rights;
    LSTATUS rc = ReadAccountRights(sid, &rights);
    // Removing from an account with no entry fails; removing a right the account does not hold is
    // no error.
    if (rc == ERROR_FILE_NOT_FOUND) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (rc != ERROR_SUCCESS) return StatusFromRegistry(rc);
    if (AllRights) {
        rights.clear();
    } else {
        std::erase_if(rights, [&](const std::u16string& r) {
            for (const std::u16string& gone : removed)
                if (EqualNoCase(r, gone)) return true;
            return false;
        });
    }
    return StatusFromRegistry(WriteAccountRights(sid, rights));
}

NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING* UserRights,
                                   PULONG CountOfRights) {
    std::shared_ptr<PolicyObject> policy;
    if (NTSTATUS status = PolicyFor(PolicyHandle, &policy)) return status;
    if (!AccountSid || !UserRights || !CountOfRights) return STATUS_INVALID_PARAMETER;
    if (!SidIsValid(AccountSid)) return STATUS_INVALID_SID;
    std::vector<std::u16string> rights;
    // Read without the store lock: only changes are serialized.
    LSTATUS rc = ReadAccountRights(SidCopy(AccountSid), &rights);
    if (rc == ERROR_FILE_NOT_FOUND) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (rc != ERROR_SUCCESS) return StatusFromRegistry(rc);

    // One block, the texts behind the list, so LsaFreeMemory releases everything.
    size_t textBytes = 0;
    for (const std::u16string& r : rights) textBytes += (r.size() + 1) * sizeof(WCHAR);
    const size_t listBytes = rights.size() * sizeof(LSA_UNICODE_STRING);
    auto* block = static_cast<BYTE*>(std::malloc(listBytes + textBytes));
    if (!block) return STATUS_NO_MEMORY;
    auto* list = reinterpret_cast<LSA_UNICODE_STRING*>(block);
    // The texts start at a multiple of the array entry size, which keeps them aligned for WCHAR.
    auto* text = reinterpret_cast<WCHAR*>(block + listBytes);
    for (size_t i = 0; i < rights.size(); ++i) {
        std::memcpy(text, rights[i].c_str(), (rights[i].size() + 1) * sizeof(WCHAR));
        list[i].Buffer = text;
        list[i].Length = static_cast<USHORT>(rights[i].size() * sizeof(WCHAR));
        list[i].MaximumLength = static_cast<USHORT>(list[i].Length + sizeof(WCHAR));
        // Steps past the terminator, so each Buffer is also NUL-terminated.
        text += rights[i].size() + 1;
    }
    *UserRights = list;
    *CountOfRights = static_cast<ULONG>(rights.size());
    return STATUS_SUCCESS;
}

NTSTATUS LsaFreeMemory(PVOID Buffer) {
    // Frees the blocks that LsaEnumerateAccountRights returns from malloc.
    std::free(Buffer);
    return STATUS_SUCCESS;
}

ULONG LsaNtStatusToWinError(NTSTATUS Status) {
    // NTSTATUS is signed and error statuses have the high bit set, so both sides are compared as
    // unsigned 32-bit values.
    switch (static_cast<uint32_t>(Status)) {
        case STATUS_SUCCESS: return ERROR_SUCCESS;
        case static_cast<uint32_t>(STATUS_UNSUCCESSFUL): return ERROR_GEN_FAILURE;
        case static_cast<uint32_t>(STATUS_INVALID_HANDLE): return ERROR_INVALID_HANDLE;
        case static_cast<uint32_t>(STATUS_INVALID_PARAMETER): return ERROR_INVALID_PARAMETER;
        case static_cast<uint32_t>(STATUS_NO_MEMORY): return ERROR_NOT_ENOUGH_MEMORY;
        case static_cast<uint32_t>(STATUS_ACCESS_DENIED): return ERROR_ACCESS_DENIED;
        case static_cast<uint32_t>(STATUS_OBJECT_NAME_NOT_FOUND): return ERROR_FILE_NOT_FOUND;
        case static_cast<uint32_t>(STATUS_NO_SUCH_PRIVILEGE): return ERROR_NO_SUCH_PRIVILEGE;
        case static_cast<uint32_t>(STATUS_INVALID_SID): return ERROR_INVALID_SID;
        case static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES): return ERROR_NO_SYSTEM_RESOURCES;
        case static_cast<uint32_t>(STATUS_NOT_SUPPORTED): return ERROR_NOT_SUPPORTED;
        default: return ERROR_MR_MID_NOT_FOUND;
    }
}
