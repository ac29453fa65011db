// Clearing read-only, taking over a file's access, and deleting with retries.
#include "file_names.h"
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/file_utils.h"
#include "qamutility/security_descriptors.h"

namespace qam {

// The trace line is written once, before a retry loop begins, and the error text is looked up in a
// fixed language.
void LogRetryingFileOperation(const char16_t* operation, const std::u16string& path, unsigned long error) {
    LogMessage(LOG_SEVERITY_TRACE, u"FileOperation",
               u"Failed to perform file operation '%ls' on '%ls': %ls (0x%08X). Will proceed with retries", operation,
               path, GetErrorText(error, 0, 1033), static_cast<DWORD>(error));
}

void LogFailedFileOperation(const char16_t* operation, const std::u16string& path, unsigned long error) {
    LogMessage(LOG_SEVERITY_ERROR, u"FileOperation", u"Failed to perform file operation '%ls' on '%ls' with retries: %ls (0x%08X)",
               operation, path, GetErrorText(error, 0, 1033), static_cast<DWORD>(error));
}

namespace {

// Replaces the file's DACL with the shared grab-access descriptor from SecurityDescriptorTable.
BOOL SetGrabAccessList(const std::u16string& path) {
    PSECURITY_DESCRIPTOR grab = SecurityDescriptorTable::Instance().GrabAccess()->lpSecurityDescriptor;
    return LongPath::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, grab);
}

bool Delete(const FileName& file) { return LongPath::DeleteFileW(file.reached.c_str()) != FALSE; }

}  // namespace

bool GrabAccessToFile(const FileName& file) {
    if (file.reached.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (SetGrabAccessList(file.reached)) return true;
    // Only a denied DACL write leads to taking ownership; the owner may then write the DACL, so it
    // is set once more.
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    if (!TakeOwnership(LongPath::Name(file.reached).c_str())) {
        const DWORD error = GetLastError();
        LogMessage(LOG_SEVERITY_TRACE, u"GrabAccessToFile", u"Failed to take ownership over '%ls': %ls (0x%08X).", file.shown,
                   GetErrorText(error, 0, 1033), error);
        // Logging may change the last error, so the ownership failure's code is put back.
        SetLastError(error);
        return false;
    }
    return SetGrabAccessList(file.reached) != FALSE;
}

bool DeleteFileEx(const FileName& file, bool retry) {
    if (file.reached.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (Delete(file)) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        // A read-only file refuses deletion with access denied, so the flag is cleared first.
        // After access is taken over it is cleared again, because the first clear may itself have
        // been denied.
        ClearReadOnly(file.reached);
        if (Delete(file)) return true;
        if (!GrabAccessToFile(file)) {
            const DWORD error = GetLastError();
            LogMessage(LOG_SEVERITY_TRACE, u"DeleteFileEx", u"Failed to gain access to '%ls': %ls (0x%08X).", file.shown,
                       GetErrorText(error, 0, 1033), error);
            SetLastError(error);
            return false;
        }
        ClearReadOnly(file.reached);
        if (Delete(file)) return true;
    }
    // Without retry, any failure so far ends here with the last file call's error.
    if (!retry) return false;

    if (Delete(file)) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    const DWORD error = GetLastError();
    // Only a lock by another process (a sharing violation) or access denied is worth waiting for.
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return error == ERROR_SUCCESS;
    LogRetryingFileOperation(u"delete", file.shown, error);
    // Up to kFileRetries tries, kFileRetryDelayMs apart, which means 15 tries over about 15
    // seconds.
    for (unsigned long i = 0; i < kFileRetries; ++i) {
        Sleep(kFileRetryDelayMs);
        if (Delete(file)) {
            SetLastError(ERROR_SUCCESS);
            return true;
        }
    }
    LogFailedFileOperation(u"delete", file.shown, error);
    // The error reported is the one seen before the loop began.
    SetLastError(error);
    return false;
}

}  // namespace qam

bool ClearReadOnly(const std::u16string& path) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const DWORD attributes = LongPath::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A file that is not read-only needs no change, and all other attributes are kept as they are.
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
    return LongPath::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
}

// Plain paths are both shown and reached as given.
bool GrabAccessToFile(const std::u16string& path) { return qam::GrabAccessToFile(qam::SameName(path)); }

bool DeleteFileEx(const std::u16string& path, bool retry) { return qam::DeleteFileEx(qam::SameName(path), retry); }
