// Finding programs on the search path, and handle flags.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hl/environment.h"
#include "hl/strings.h"
#include "process/process_internal.h"

namespace hl::proc {

namespace {

bool IsFileNotFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name, const std::optional<std::string>& path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (!IsFileNotFolder(name)) return std::nullopt;
        return name;
    }
    // execvp's default when PATH is unset.
    const std::string folders = path ? *path : GetEnv("PATH").value_or("/bin:/usr/bin");
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty()) folder = ".";  // an empty entry is the current folder, as in sh
        std::string candidate = folder + "/" + name;
        if (IsFileNotFolder(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace hl::proc

using namespace hl;

DWORD SearchPathW(LPCWSTR lpPath, LPCWSTR lpFileName, LPCWSTR lpExtension, DWORD nBufferLength, LPWSTR lpBuffer,
                  LPWSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = Utf16ToUtf8(lpFileName);
    // The extension is added only to a name whose last part has none.
    const size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (lpExtension && *lpExtension && last.find('.') == std::string::npos) name += Utf16ToUtf8(lpExtension);
    std::optional<std::string> path;
    if (lpPath) path = Utf16ToUtf8(lpPath);
    std::optional<std::string> found = proc::FindProgram(name, path);
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if ((*found)[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) *found = std::string(cwd) + "/" + (found->rfind("./", 0) == 0 ? found->substr(2) : *found);
    }
    const std::u16string wide = Utf8ToUtf16(*found);
    if (!lpBuffer || nBufferLength < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
    std::memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    if (lpFilePart) *lpFilePart = lpBuffer + wide.rfind(u'/') + 1;
    return static_cast<DWORD>(wide.size());
}

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
    if (!LookupHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A child gets exactly its standard handles and no other descriptor, so there is nothing to
    // record for inheritance; other flags have no counterpart.
    if (dwMask & ~static_cast<DWORD>(HANDLE_FLAG_INHERIT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}
