// Creating folder paths and removing folder trees.
#include "file_names.h"
#include "hl/tree_removal.h"
#include "qamutility/agentlog.h"
#include "qamutility/file_utils.h"
#include "win32/shlobj.h"

namespace {

// A network lookup that fails with NTE_BAD_SIGNATURE is tried at most twice more, 250 ms apart, so
// at worst there are three lookups and 500 ms of waiting.
constexpr int kBadSignatureRetries = 2;
constexpr DWORD kBadSignatureDelayMs = 250;

bool HoldsWildcard(const std::u16string& name) { return name.find_first_of(u"*?") != std::u16string::npos; }

// A network share may answer a first lookup with a bad signature; it is asked twice more.
HANDLE FindFirst(const std::u16string& pattern, const std::u16string& shownFolder, LPWIN32_FIND_DATAW data) {
    HANDLE find = LongPath::FindFirstFileW(pattern.c_str(), data);
    // Local paths get a single try.
    if (!IsNetworkPath(shownFolder)) return find;
    for (int left = kBadSignatureRetries;
         find == INVALID_HANDLE_VALUE && GetLastError() == static_cast<DWORD>(NTE_BAD_SIGNATURE) && left > 0; --left) {
        LogMessage(LOG_SEVERITY_TRACE, u"FileOperation",
                   u"Failed to get the file information over SMB with error NTE_BAD_SIGNATURE. Will proceed with retries (%d). Path: %ls",
                   left, shownFolder);
        Sleep(kBadSignatureDelayMs);
        find = LongPath::FindFirstFileW(pattern.c_str(), data);
    }
    return find;
}

void RemoveEntries(const qam::FileName& folder, const std::u16string& pattern, bool logFailures, bool force);

bool RemoveTree(const qam::FileName& folder, bool logFailures, bool force) {
    const std::u16string last = GetFileNamePart(folder.reached);
    if (HoldsWildcard(last)) {
        RemoveEntries({GetParentFolder(folder.shown), GetParentFolder(folder.reached)}, last, logFailures, force);
    } else {
        RemoveEntries(folder, u"*", logFailures, force);
    }
    // The folder should be empty by now. With force, access denied leads to taking over the
    // folder's access and one more try.
    if (LongPath::RemoveDirectoryW(folder.reached.c_str())) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || !force) return false;
    qam::GrabAccessToFile(folder);
    return LongPath::RemoveDirectoryW(folder.reached.c_str()) != FALSE;
}

// The folder is held while its entries go, and each entry is reached through it: a sub-folder that
// someone swaps for a symbolic link meanwhile is not entered, and a link is deleted as itself.
void RemoveEntries(const qam::FileName& folder, const std::u16string& pattern, bool logFailures, bool force) {
    std::u16string held;
    HANDLE hold = hl::OpenFolderForTreeRemoval(LongPath::Name(folder.reached).c_str(), &held);
    // When the folder cannot be held, nothing inside it is removed.
    if (!hold) return;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirst(held + u"/" + pattern, folder.shown, &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name = data.cFileName;
            // The current and parent folder entries are skipped, or the walk would climb out of
            // the tree or loop on itself.
            if (name == u"." || name == u"..") continue;
            const qam::FileName entry{folder.shown + u"/" + name, held + u"/" + name};
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Sub-folders are removed depth-first through the same routine, and a sub-folder
                // that stays is not logged.
                RemoveTree(entry, logFailures, force);
                continue;
            }
            // With force, deletion clears read-only, takes over access and retries while the file
            // is locked; without force, it is one plain delete.
            const bool deleted = force ? qam::DeleteFileEx(entry, true) : LongPath::DeleteFileW(entry.reached.c_str()) != FALSE;
            const DWORD error = GetLastError();
            // An entry that is already gone is not logged as a failure.
            if (!deleted && error != ERROR_FILE_NOT_FOUND && logFailures)
                LogErrorMessage(LOG_SEVERITY_WARNING, u"RemoveDirectoryTree", error, u"Cannot delete file '%ls'", entry.shown);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    CloseHandle(hold);
}

}  // namespace

bool CreateDirectoryPath(const std::u16string& path, LPSECURITY_ATTRIBUTES security, bool logFailure) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const DWORD attributes = LongPath::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // An existing folder is success with ERROR_ALREADY_EXISTS, and an existing file in its
        // place fails with ERROR_CANNOT_MAKE.
        SetLastError((attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_CANNOT_MAKE);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool created = LongPath::CreateDirectoryW(path.c_str(), security);
    if (!created && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::u16string parent = GetParentFolder(path);
        // A path with no parent part, or one whose parent equals the path itself, gets no chain of
        // folders built.
        if (!parent.empty() && _wcsicmp(parent.c_str(), path.c_str()) != 0) {
            // The folders above are made on the way without this folder's security: one that
            // everyone may write to would let any user replace what is made below it.
            const int made = SHCreateDirectoryExW(nullptr, LongPath::Name(path).c_str(), security);
            created = made == ERROR_SUCCESS;
            // A file standing in the way of the chain reports ERROR_CANNOT_MAKE, as the check
            // above does.
            SetLastError(made == ERROR_FILE_EXISTS ? ERROR_CANNOT_MAKE : static_cast<DWORD>(made));
        }
    }
    // A folder that appears meanwhile, made by another caller, still counts as made.
    if (created || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    const DWORD error = GetLastError();
    if (logFailure) LogErrorMessage(LOG_SEVERITY_WARNING, u"CreateDirectoryPath", error, u"Cannot create directory '%ls'", path);
    // The log call may change the last error, so it is restored.
    SetLastError(error);
    return false;
}

bool RemoveDirectoryTree(const std::u16string& path, bool logFailures, bool force) {
    // Outside a walk, the shown and reached names are the same path.
    return RemoveTree(qam::SameName(path), logFailures, force);
}
