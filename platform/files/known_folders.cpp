// Known folders below the machine-state root, and SHCreateDirectoryExW.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "files/caller_buffer.h"
#include "files/ensure_folder.h"
#include "files/file_errors.h"
#include "files/make_directory.h"
#include "files/native_path.h"
#include "hl/root.h"
#include "hl/strings.h"
#include "win32/files.h"
#include "win32/shlobj.h"

extern "C" {
const KNOWNFOLDERID FOLDERID_ProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
const KNOWNFOLDERID FOLDERID_ProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const KNOWNFOLDERID FOLDERID_PublicDocuments = {0xED4824AF, 0xDCE4, 0x45A8, {0x81, 0xE2, 0xFC, 0x79, 0x65, 0x08, 0x36, 0x34}};
const KNOWNFOLDERID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
const KNOWNFOLDERID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
}

namespace {

using namespace hl;

// Ties one CSIDL value and one KNOWNFOLDERID to a single Linux path, so the two lookups by either
// id reach the same entry and resolve the same folder.
struct KnownFolder {
    int csidl;
    const KNOWNFOLDERID* id;
    const char* path;  // on the machine; null: Linux has no such folder
};

// Both entry points scan this table in order. An entry with a null path is still found, so its ids
// fail with E_FAIL and ERROR_NOT_SUPPORTED rather than as unknown ids.
constexpr KnownFolder kKnownFolders[] = {
    {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData, "/var/lib"},
    {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles, "/opt"},
    {CSIDL_COMMON_DOCUMENTS, &FOLDERID_PublicDocuments, "/var/lib/documents"},
    {CSIDL_WINDOWS, &FOLDERID_Windows, nullptr},
    {CSIDL_SYSTEM, &FOLDERID_System, nullptr},
};

// The folder's path, made when missing; S_OK, or E_FAIL with the last error set.
HRESULT ResolveFolder(const KnownFolder& folder, std::string* path) {
    // Folders Linux lacks are refused before any path is built, so *path is left untouched on this
    // failure.
    if (!folder.path) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return E_FAIL;
    }
    *path = RootedPath(folder.path);
    // The folder is created with mode 0755 when it is missing. A failure turns errno into a Win32
    // last error, so the HRESULT only says E_FAIL and GetLastError holds the cause.
    if (!EnsureFolder(*path, 0755)) {
        SetLastError(FileErrorFromErrno(errno));
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

// The caller's buffer is emptied first, so every failure after this point leaves it holding an
// empty string rather than stale text.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
    if (pszPath) *pszPath = u'\0';
    // Flag bits such as CSIDL_FLAG_CREATE are stripped before matching. The folder is created
    // whether or not the flag was passed, because ResolveFolder always ensures it.
    int wanted = csidl & ~CSIDL_FLAG_MASK;
    for (const KnownFolder& folder : kKnownFolders) {
        if (folder.csidl != wanted) continue;
        // A null buffer is rejected only for a known csidl. An unknown csidl reaches the same
        // E_INVALIDARG at the end.
        if (!pszPath) return E_INVALIDARG;
        std::string path;
        HRESULT hr = ResolveFolder(folder, &path);
        if (FAILED(hr)) return hr;
        std::u16string wide = Utf8ToUtf16(path);
        // The text needs room for its terminator in the MAX_PATH buffer. A 259-unit path fits,
        // while a 260-unit path is refused here.
        if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        CopyToCallerBuffer(wide, pszPath, MAX_PATH);
        return S_OK;
    }
    return E_INVALIDARG;
}

// On success the string is allocated with CoTaskMemAlloc, so the caller frees it with
// CoTaskMemFree. Every failure leaves *ppszPath null.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath) {
    if (!ppszPath) return E_INVALIDARG;
    *ppszPath = nullptr;
    for (const KnownFolder& folder : kKnownFolders) {
        if (*folder.id != rfid) continue;
        std::string path;
        HRESULT hr = ResolveFolder(folder, &path);
        if (FAILED(hr)) return hr;
        std::u16string wide = Utf8ToUtf16(path);
        // One extra WCHAR is allocated so the copied text can be terminated.
        auto* out = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
        if (!out) return E_OUTOFMEMORY;
        CopyToCallerBuffer(wide, out, static_cast<DWORD>(wide.size() + 1));
        *ppszPath = out;
        return S_OK;
    }
    // An unknown id gives the Win32 "file not found" HRESULT, whereas SHGetFolderPathW answers an
    // unknown csidl with E_INVALIDARG.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

namespace {

// Makes the folder, and first the missing ones above it, top down: those with MakeParentDirectory,
// the last with psa.
DWORD MakeFolderPath(const std::string& path, const SECURITY_ATTRIBUTES* psa, bool last) {
    // Only the folder asked for gets psa. The folders made on the way get MakeParentDirectory's
    // owner-only defaults.
    auto make = [&] { return last ? MakeDirectory(path, psa) : MakeParentDirectory(path); };
    DWORD error = make();
    // Only a missing parent is worth climbing for. Success, an existing folder and every other
    // error are returned as they are.
    if (error != ERROR_PATH_NOT_FOUND) return error;
    std::string parent = ParentOf(path);
    // ParentOf("/") is "/", so the recursion stops at the root instead of looping.
    if (parent == path) return error;
    // Creating /a/b/c when only /a exists: c fails with ERROR_PATH_NOT_FOUND, b is made by this
    // call, and then c is made with psa.
    DWORD parentError = MakeFolderPath(parent, nullptr, false);
    // A parent that already exists, for instance made meanwhile by another process, does not stop
    // the walk.
    if (parentError != ERROR_SUCCESS && parentError != ERROR_ALREADY_EXISTS) return parentError;
    return make();
}

}  // namespace

// Returns the Win32 error code as an int and also sets it as the last error, so ERROR_SUCCESS (0)
// means the folder was made.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa) {
    std::string path;
    DWORD error;
    // Relative paths are refused, because the walk up through ParentOf would otherwise stop at "."
    // rather than at the root.
    if (!NativePath(pszPath, &path, &error) || path[0] != '/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return ERROR_BAD_PATHNAME;
    }
    error = MakeFolderPath(path, psa, true);
    // An existing non-folder at the path is reported as ERROR_FILE_EXISTS, while an existing
    // folder keeps ERROR_ALREADY_EXISTS.
    if (error == ERROR_ALREADY_EXISTS) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) error = ERROR_FILE_EXISTS;
    }
    SetLastError(error);
    return static_cast<int>(error);
}
