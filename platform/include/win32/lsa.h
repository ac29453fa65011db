// The local security authority's account rights: which accounts hold which logon rights and
// privileges. The store lives in the registry, HKLM "SECURITY\Policy\Accounts\<SID>", value
// "Rights" (REG_MULTI_SZ), so it lasts across reboots and lives under the machine-state root;
// batch logons consult it (LogonUserW).
#pragma once

#include "win32/security.h"

typedef struct _LSA_UNICODE_STRING {
    USHORT Length;         // bytes, without a terminating NUL
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
} LSA_UNICODE_STRING, *PLSA_UNICODE_STRING;

typedef struct _LSA_OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} LSA_OBJECT_ATTRIBUTES, *PLSA_OBJECT_ATTRIBUTES;

typedef PVOID LSA_HANDLE, *PLSA_HANDLE;

#define POLICY_VIEW_LOCAL_INFORMATION 0x00000001L
#define POLICY_VIEW_AUDIT_INFORMATION 0x00000002L
#define POLICY_GET_PRIVATE_INFORMATION 0x00000004L
#define POLICY_TRUST_ADMIN 0x00000008L
#define POLICY_CREATE_ACCOUNT 0x00000010L
#define POLICY_CREATE_SECRET 0x00000020L
#define POLICY_CREATE_PRIVILEGE 0x00000040L
#define POLICY_SET_DEFAULT_QUOTA_LIMITS 0x00000080L
#define POLICY_SET_AUDIT_REQUIREMENTS 0x00000100L
#define POLICY_AUDIT_LOG_ADMIN 0x00000200L
#define POLICY_SERVER_ADMIN 0x00000400L
#define POLICY_LOOKUP_NAMES 0x00000800L
#define POLICY_NOTIFICATION 0x00001000L
#define POLICY_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x00000FFFL)

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_NO_SUCH_PRIVILEGE ((NTSTATUS)0xC0000060L)
#define STATUS_INVALID_SID ((NTSTATUS)0xC0000078L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)

// The system name must be null, empty or this computer's (STATUS_NOT_SUPPORTED otherwise).
// Asking for more than lookups (POLICY_CREATE_ACCOUNT, ...) needs root: STATUS_ACCESS_DENIED.
HL_API NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                              ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle);
HL_API NTSTATUS LsaClose(LSA_HANDLE ObjectHandle);
// Rights are privilege names and logon rights ("SeBatchLogonRight", ...); an unknown name gives
// STATUS_NO_SUCH_PRIVILEGE and changes nothing. Adding for an account that holds no rights yet
// needs POLICY_CREATE_ACCOUNT; every call needs POLICY_LOOKUP_NAMES.
HL_API NTSTATUS LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING UserRights,
                                    ULONG CountOfRights);
// An account without rights gives STATUS_OBJECT_NAME_NOT_FOUND; removing the last right (or all)
// removes the account.
HL_API NTSTATUS LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                       PLSA_UNICODE_STRING UserRights, ULONG CountOfRights);
// The list is released with LsaFreeMemory; an account without rights gives STATUS_OBJECT_NAME_NOT_FOUND.
HL_API NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING* UserRights,
                                          PULONG CountOfRights);
HL_API NTSTATUS LsaFreeMemory(PVOID Buffer);
// Unknown statuses give ERROR_MR_MID_NOT_FOUND (317), as Windows does.
HL_API ULONG LsaNtStatusToWinError(NTSTATUS Status);
