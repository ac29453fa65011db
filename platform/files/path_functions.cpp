// GetFullPathNameW and the shlwapi path helpers.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "files/caller_buffer.h"
#include "files/file_errors.h"
#include "files/path_text.h"
#include "hl/strings.h"
#include "win32/files.h"

using namespace hl;

namespace {

// Native rules: only "/" separates, and runs such as "//" collapse to one.
constexpr PathTextRules kNativeRules{false, true};
// Shell rules: "\" separates too, and runs of separators are kept as written.
constexpr PathTextRules kShellRules{true, false};

// Copies a result into a MAX_PATH buffer; FALSE with ERROR_FILENAME_EXCED_RANGE when it is longer.
BOOL PutMaxPath(const std::u16string& text, LPWSTR buffer) {
    // The text needs room for its terminator, so 259 units fit and 260 are refused.
    if (text.size() >= MAX_PATH) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    CopyToCallerBuffer(text, buffer, MAX_PATH);
    return TRUE;
}

}  // namespace

// Relative names are joined to the current folder and then resolved as text. Whether the file
// exists is never checked.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName) return FailWith(ERROR_INVALID_PARAMETER);
    if (!*lpFileName) return FailWith(ERROR_INVALID_NAME);
    std::u16string path(lpFileName);
    // Reading path[0] is fine because an empty name was rejected above.
    if (path[0] != u'/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return FailWith(FileErrorFromErrno(errno));
        path = Utf8ToUtf16(cwd) + u"/" + path;
    }
    std::u16string full = CanonicalPathText(path, kNativeRules);
    DWORD result = CopyToCallerBuffer(full, lpBuffer, nBufferLength);
    // lpFilePart is set only when the returned count equals the text's length and the text does
    // not end in "/". rfind always finds a "/" because the path is absolute: for "/home/u/a.txt"
    // it points at "a.txt".
    if (result == full.size() && lpFilePart && full.back() != u'/') *lpFilePart = lpBuffer + full.rfind(u'/') + 1;
    // Success clears the last error explicitly.
    SetLastError(ERROR_SUCCESS);
    return result;
}

BOOL PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath) {
    if (!pszBuf || !pszPath) return FailWith(ERROR_INVALID_PARAMETER);
    std::u16string_view path(pszPath);
    // Overlong input is refused before it is resolved. Empty input gives an empty result rather
    // than the "." that CanonicalPathText would return.
    if (path.size() >= MAX_PATH) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    return PutMaxPath(path.empty() ? std::u16string() : CanonicalPathText(path, kShellRules), pszBuf);
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
    // Null or empty paths answer FALSE without querying attributes.
    return pszPath && *pszPath && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES;
}

BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath || !*pszPath) return FALSE;
    std::u16string_view path(pszPath);
    // Both separators count: "dir\\file" becomes "dir", "/file" becomes "/", and a bare "name"
    // becomes "".
    size_t last = path.find_last_of(u"/\\");
    if (last == std::u16string_view::npos) {
        pszPath[0] = u'\0';
        return TRUE;
    }
    size_t cut = last == 0 ? 1 : last;  // the root's separator stays
    // This is reached only for "/" alone (last 0, cut 1, size 1), where there is nothing to
    // remove.
    if (cut >= path.size()) return FALSE;
    pszPath[cut] = u'\0';
    return TRUE;
}

BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    if (!pszPath || !pszMore) return FailWith(ERROR_INVALID_PARAMETER);
    std::u16string_view more(pszMore);
    while (!more.empty() && IsPathSeparator(more.front())) more.remove_prefix(1);
    std::u16string joined(pszPath);
    if (!joined.empty() && !more.empty() && !IsPathSeparator(joined.back())) joined += u'/';
    joined += more;
    // The join is resolved, so ".." in pszMore removes a segment of pszPath. Empty stays empty
    // instead of becoming ".".
    return PutMaxPath(joined.empty() ? joined : CanonicalPathText(joined, kShellRules), pszPath);
}

LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
    if (!pszPath) return nullptr;
    LPCWSTR name = pszPath;
    for (LPCWSTR p = pszPath; *p; ++p)
        if (IsPathSeparator(*p) && p[1] && !IsPathSeparator(p[1])) name = p + 1;
    return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
    if (!pszPath) return nullptr;
    LPCWSTR dot = nullptr;
    LPCWSTR p = pszPath;
    // The result is the last "." of the last component, or the terminator when there is none.
    // "x.tar.gz" gives ".gz", and "a.b/c" or "a.b c" give the end.
    for (; *p; ++p) {
        if (IsPathSeparator(*p) || *p == u' ')
            dot = nullptr;  // an extension holds no separator and no blank
        else if (*p == u'.')
            dot = p;
    }
    return const_cast<LPWSTR>(dot ? dot : p);
}
