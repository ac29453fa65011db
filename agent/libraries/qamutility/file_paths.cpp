// Path text and the file calls with long-path names.
#include "agentlog_config.h"
#include "qamutility/file_utils.h"
#include "win32/shlobj.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

size_t LastSeparator(const std::u16string& path) { return path.find_last_of(u"/\\"); }

}  // namespace

bool IsNetworkPath(const std::u16string& path) {
    // Two leading separators of either kind mark a network path.
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// Only a leading forward slash marks a drive path; a leading backslash alone does not.
bool IsDrivePath(const std::u16string& path) { return !path.empty() && path[0] == u'/' && !IsNetworkPath(path); }

bool IsRootedPath(const std::u16string& path) { return IsNetworkPath(path) || IsDrivePath(path); }

// For example, '//srv/share/a/b' gives '//srv/share/', '//srv' gives itself, '/a/b' gives '/', and
// a relative path gives an empty root.
std::u16string GetPathRoot(const std::u16string& path) {
    if (IsNetworkPath(path)) {
        // "//server/share/": the server, the share, and the separators around them.
        size_t server = path.find_first_of(u"/\\", 2);
        if (server == std::u16string::npos) return path;
        size_t share = path.find_first_of(u"/\\", server + 1);
        return share == std::u16string::npos ? path : path.substr(0, share + 1);
    }
    if (!path.empty() && IsSeparator(path[0])) return path.substr(0, 1);
    return {};
}

std::u16string GetFileNamePart(const std::u16string& path) {
    size_t separator = LastSeparator(path);
    return separator == std::u16string::npos ? path : path.substr(separator + 1);
}

// For example, 'a/b/c' gives 'a/b', while '/a' gives an empty string, as does a name with no
// separator.
std::u16string GetParentFolder(const std::u16string& path) {
    size_t separator = LastSeparator(path);
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

// For example, 'a' and 'b' give 'a/b', and 'x:' and 'b' give 'x:b'. A rooted second path is
// returned unchanged, and an empty first path gives the second.
std::u16string CombinePath(const std::u16string& first, const std::u16string& second) {
    if (IsRootedPath(second)) return second;
    // A second path that starts with one separator but is not rooted, such as a single backslash,
    // is placed under the root of the first.
    if (!second.empty() && IsSeparator(second[0])) {
        std::u16string root = GetPathRoot(first);
        return RemoveTrailingSeparator(root) + second;
    }
    if (first.empty()) return second;
    if (first.back() == u':' || IsSeparator(first.back())) return first + second;
    return first + u"/" + second;
}

std::u16string AddTrailingSeparator(const std::u16string& path, WCHAR separator) {
    // An empty path becomes the separator alone.
    if (!path.empty() && IsSeparator(path.back())) return path;
    return path + separator;
}

std::u16string RemoveTrailingSeparator(const std::u16string& path) {
    // Only one separator is removed, so 'a//' gives 'a/'.
    if (!path.empty() && IsSeparator(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

std::u16string GetProgramFilesFolder() { return RemoveTrailingSeparator(qam::ReadProgramFilesFolder()); }

HRESULT qam::AgentDataFolder(std::u16string* folder) {
    WCHAR appData[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    // On failure the folder string is left untouched.
    if (SUCCEEDED(hr)) *folder = std::u16string(appData) + u"/Tollan/Tollan Agent";
    return hr;
}

namespace LongPath {

std::u16string Name(const std::u16string& path) {
    // Network paths are passed through unchanged, since collapsing slashes would break their
    // leading '//'.
    if (!IsDrivePath(path)) return path;
    std::u16string name = path;
    // A './' also occurs inside '../', so both trigger canonicalizing, and a failed
    // canonicalization keeps the name as it was.
    if (name.find(u"./") != std::u16string::npos) {
        WCHAR canonical[MAX_PATH];
        if (PathCanonicalizeW(canonical, name.c_str())) name = canonical;
    }
    // Each run of forward slashes becomes one, so '/a//b///c' gives '/a/b/c'.
    if (name.find(u"//") != std::u16string::npos) {
        std::u16string collapsed;
        for (WCHAR c : name)
            if (!(c == u'/' && !collapsed.empty() && collapsed.back() == u'/')) collapsed += c;
        name = std::move(collapsed);
    }
    return name;
}

namespace {

// The name a call receives; a null path stays null, for the call to answer as it does.
class CallName {
public:
    // A null path is kept apart from an empty one, so the call still receives nullptr.
    explicit CallName(LPCWSTR path) : null_(!path), name_(path ? Name(path) : std::u16string()) {}
    // The pointer stays valid for the call because the temporary CallName lives until the end of
    // the full expression that makes the call.
    operator LPCWSTR() const { return null_ ? nullptr : name_.c_str(); }

private:
    bool null_;
    std::u16string name_;
};

}  // namespace

// Each wrapper passes the name through Name and forwards all its other arguments unchanged to the
// system call.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) { return ::CreateDirectoryW(CallName(path), security); }

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
    return ::CreateFileW(CallName(path), access, share, security, disposition, flags, templateFile);
}

BOOL DeleteFileW(LPCWSTR path) { return ::DeleteFileW(CallName(path)); }

HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) { return ::FindFirstFileW(CallName(path), data); }

DWORD GetFileAttributesW(LPCWSTR path) { return ::GetFileAttributesW(CallName(path)); }

BOOL RemoveDirectoryW(LPCWSTR path) { return ::RemoveDirectoryW(CallName(path)); }

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) { return ::SetFileAttributesW(CallName(path), attributes); }

BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    return ::SetFileSecurityW(CallName(path), what, descriptor);
}

}  // namespace LongPath
