// What an open handle tells about its file: times, identity, type.
#include <cerrno>

#include "files/file_errors.h"
#include "files/file_facts.h"
#include "files/file_object.h"

using namespace hl;

namespace {

// Stats the open descriptor itself through the empty path, so the facts follow the handle rather
// than whatever its name now points to; hidden comes from the name it was opened by.
bool FactsOfHandle(HANDLE h, FileFacts* facts) {
    auto file = LookupFile(h);
    // FailWith sets the last error and its FALSE converts to false, so callers need only return
    // FALSE.
    if (!file) return FailWith(ERROR_INVALID_HANDLE);
    struct statx st;
    if (!StatNoFollow(file->Fd(), "", &st)) return FailWith(FileErrorFromErrno(errno));
    *facts = FactsFromStat(st, file->Name());
    return true;
}

}  // namespace

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    FileFacts facts;
    if (!FactsOfHandle(hFile, &facts)) return FALSE;
    // Each time pointer is optional, and a null one is skipped.
    if (lpCreationTime) *lpCreationTime = facts.creationTime;
    if (lpLastAccessTime) *lpLastAccessTime = facts.lastAccessTime;
    if (lpLastWriteTime) *lpLastWriteTime = facts.lastWriteTime;
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    if (!lpFileInformation) return FailWith(ERROR_INVALID_PARAMETER);
    FileFacts facts;
    if (!FactsOfHandle(hFile, &facts)) return FALSE;
    // The record is filled field by field, and none of its fields is left unset.
    BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
    info.dwFileAttributes = facts.attributes;
    info.ftCreationTime = facts.creationTime;
    info.ftLastAccessTime = facts.lastAccessTime;
    info.ftLastWriteTime = facts.lastWriteTime;
    // With the index, the serial identifies the file.
    info.dwVolumeSerialNumber = VolumeSerialOf(facts);
    info.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(facts.size);
    info.nNumberOfLinks = facts.links;
    info.nFileIndexHigh = static_cast<DWORD>(facts.index >> 32);
    // The index is the inode, split into high and low halves.
    info.nFileIndexLow = static_cast<DWORD>(facts.index);
    return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    // The last error is cleared before the type is asked, so ERROR_INVALID_HANDLE marks only a
    // handle that was not found.
    SetLastError(ERROR_SUCCESS);
    return file->Type();
}
