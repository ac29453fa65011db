// The Win32 calls that read and write the security of named files and of handles.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/kernel_object.h"
#include "files/file_errors.h"
#include "hl/file_handle.h"
#include "hl/unique_fd.h"
#include "security/file_security.h"

using namespace hl::sec;

namespace {

// An fstat failure reads as not a folder; the result tells ApplyDescriptorModel whether it is
// applying to a folder.
bool IsDirectory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The descriptor of the parts given to the Set*SecurityInfo calls.
DWORD ModelFromParts(SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl, DescriptorModel* m) {
    // Only the parts flagged in `what` are copied; a flagged owner or group must be non-null and a
    // valid SID. On an error return the model may already hold earlier parts, and callers discard
    // it.
    if (what & OWNER_SECURITY_INFORMATION) {
        if (!owner) return ERROR_INVALID_PARAMETER;
        if (!SidIsValid(owner)) return ERROR_INVALID_SID;
        m->owner = SidCopy(owner);
    }
    if (what & GROUP_SECURITY_INFORMATION) {
        if (!group) return ERROR_INVALID_PARAMETER;
        if (!SidIsValid(group)) return ERROR_INVALID_SID;
        m->group = SidCopy(group);
    }
    if (what & DACL_SECURITY_INFORMATION) {
        // daclPresent is set even for a null pointer, in which case dacl keeps its default value;
        // an ACL that ReadAcl cannot read fails the whole call.
        m->daclPresent = true;
        if (dacl) {
            AclModel acl;
            if (!ReadAcl(dacl, &acl)) return ERROR_INVALID_ACL;
            m->dacl = std::move(acl);
        }
        // The protected flag counts only alongside DACL_SECURITY_INFORMATION; on its own it
        // changes nothing.
        if (what & PROTECTED_DACL_SECURITY_INFORMATION) m->control |= SE_DACL_PROTECTED;
    }
    return ERROR_SUCCESS;
}

// Hands out what the Get*SecurityInfo calls return: one self-relative block, the part pointers
// pointing into it.
DWORD ReturnDescriptor(const DescriptorModel& m, PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                       PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    // The part pointers returned below point into this one block, so releasing sd releases them
    // all.
    PSECURITY_DESCRIPTOR sd = AllocSelfRelative(m);
    if (!sd) return ERROR_NOT_ENOUGH_MEMORY;
    BOOL present, defaulted;
    if (ppsidOwner) GetSecurityDescriptorOwner(sd, ppsidOwner, &defaulted);
    if (ppsidGroup) GetSecurityDescriptorGroup(sd, ppsidGroup, &defaulted);
    if (ppDacl) {
        *ppDacl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, ppDacl, &defaulted);
    }
    if (ppSacl) {
        *ppSacl = nullptr;
        GetSecurityDescriptorSacl(sd, &present, ppSacl, &defaulted);
    }
    *ppSecurityDescriptor = sd;
    return ERROR_SUCCESS;
}

DWORD GetFromFd(int fd, SECURITY_INFORMATION what, PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    // The parts point into the descriptor, so without it they could never be released.
    if (!ppSecurityDescriptor) return ERROR_INVALID_PARAMETER;
    // Reads only the parts named in `what`; a read error comes back as its Win32 code before
    // anything is allocated.
    DescriptorModel m;
    DWORD error;
    if (!ReadFileDescriptorModel(fd, what, &m, &error)) return error;
    return ReturnDescriptor(m, ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor);
}

DWORD SetOnFd(int fd, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl) {
    DescriptorModel m;
    DWORD error = ModelFromParts(what, owner, group, dacl, &m);
    if (error) return error;
    // The model is built from the pointers first, so a bad SID or ACL fails before anything on the
    // file changes.
    if (!ApplyDescriptorModel(fd, IsDirectory(fd), m, what, &error)) return error;
    return ERROR_SUCCESS;
}

}  // namespace

// Only SE_FILE_OBJECT names are served; a null name fails before anything is opened.
DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    if (!pObjectName) return ERROR_INVALID_PARAMETER;
    if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
    DWORD error;
    // UniqueFd closes the descriptor opened for the name when the call returns, on every path.
    hl::UniqueFd fd(OpenForSecurity(pObjectName, &error));
    if (fd.get() < 0) return error;
    return GetFromFd(fd.get(), SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor);
}

DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl) {
    if (!pObjectName) return ERROR_INVALID_PARAMETER;
    if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
    DWORD error;
    hl::UniqueFd fd(OpenForSecurity(pObjectName, &error));
    if (fd.get() < 0) return error;
    return SetOnFd(fd.get(), SecurityInfo, psidOwner, psidGroup, pDacl);
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                      PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
    // The descriptor belongs to the handle and stays open; a handle for which FileDescriptorOf
    // gives no descriptor reads as ERROR_INVALID_HANDLE.
    int fd = hl::FileDescriptorOf(handle);
    if (fd < 0) return ERROR_INVALID_HANDLE;
    return GetFromFd(fd, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor);
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                      PSID psidGroup, PACL pDacl, PACL pSacl) {
    if (ObjectType == SE_KERNEL_OBJECT) {
        // Named objects get their access when they are made (their creation descriptor); there is
        // nothing to change later, so the call is accepted for any live handle.
        return hl::LookupHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    // File objects and, above, kernel objects are accepted; any other type is ERROR_NOT_SUPPORTED.
    if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
    int fd = hl::FileDescriptorOf(handle);
    if (fd < 0) return ERROR_INVALID_HANDLE;
    return SetOnFd(fd, SecurityInfo, psidOwner, psidGroup, pDacl);
}

BOOL SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    if (!lpFileName || !pSecurityDescriptor) return hl::FailWith(ERROR_INVALID_PARAMETER);
    DescriptorModel m;
    DWORD error;
    // The caller's descriptor is read before the file is opened, so a malformed one fails without
    // touching the file; SecurityInformation is passed on to choose the parts applied.
    if (!ReadDescriptor(pSecurityDescriptor, &m, &error)) return hl::FailWith(error);
    hl::UniqueFd fd(OpenForSecurity(lpFileName, &error));
    if (fd.get() < 0) return hl::FailWith(error);
    if (!ApplyDescriptorModel(fd.get(), IsDirectory(fd.get()), m, SecurityInformation, &error))
        return hl::FailWith(error);
    return TRUE;
}

BOOL GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded) {
    if (!lpFileName || !lpnLengthNeeded) return hl::FailWith(ERROR_INVALID_PARAMETER);
    DWORD error;
    hl::UniqueFd fd(OpenForSecurity(lpFileName, &error));
    if (fd.get() < 0) return hl::FailWith(error);
    DescriptorModel m;
    if (!ReadFileDescriptorModel(fd.get(), RequestedInformation, &m, &error)) return hl::FailWith(error);
    std::vector<BYTE> bytes = SelfRelativeBytes(m);
    *lpnLengthNeeded = static_cast<DWORD>(bytes.size());
    // The needed length is stored before the buffer check, so a call with a null or short buffer
    // fails with ERROR_INSUFFICIENT_BUFFER yet tells the caller what size to retry with; e.g. a
    // 120-byte descriptor and nLength 64 set *lpnLengthNeeded to 120.
    if (!pSecurityDescriptor || nLength < bytes.size()) return hl::FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pSecurityDescriptor, bytes.data(), bytes.size());
    return TRUE;
}
