/*
 * Finds the folder the agent's files are loaded from, and records it in or removes it from the
 * "InstallDir" value under HKLM. AgentFolder asks the loader for the path of the platform library,
 * cuts off the file name and normalises the rest with WithoutDotSteps. WriteInstallDir stores a
 * folder. RemoveInstallDir deletes the value only when it still names the given folder.
 */
#include "agent_install.h"

#include <vector>

#include "windows.h"

namespace hearthline {

namespace {

constexpr WCHAR kAgentKey[] = u"SOFTWARE\\Zenvar\\Zenvar Agent";
constexpr WCHAR kPlatformLibrary[] = u"libhearthline-platform.so";

// The path with "." and "name/.." steps taken away: a RUNPATH of "$ORIGIN/../lib/..." reaches the
// library through the program's folder, and the registered folder should not carry that detour.
std::u16string WithoutDotSteps(const std::u16string& path) {
    std::vector<std::u16string> steps;
    size_t at = 0;
    // The `<=` lets the step after the last slash be read too. For example, "/a/b/../lib/./x"
    // gives the steps a, b (taken away by ".."), lib and x, and comes out as "/a/lib/x". A ".."
    // with no step left to take away is dropped, and a path of only slashes gives "".
    while (at <= path.size()) {
        size_t slash = path.find(u'/', at);
        if (slash == std::u16string::npos) slash = path.size();
        std::u16string step = path.substr(at, slash - at);
        if (step == u"..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != u".") {
            steps.push_back(step);
        }
        at = slash + 1;
    }
    std::u16string out;
    for (const std::u16string& step : steps) out += u"/" + step;
    return out;
}

}  // namespace

std::u16string AgentFolder() {
    std::u16string path(4096, u'\0');
    HMODULE platform = GetModuleHandleW(kPlatformLibrary);
    DWORD n = platform ? GetModuleFileNameW(platform, path.data(), static_cast<DWORD>(path.size())) : 0;
    // The path ends up empty, and so does the returned folder, in two cases. One is an n of zero,
    // from a missing platform library or a failed call. The other is a name that fills the whole
    // buffer and may therefore be cut short.
    path.resize(n < path.size() ? n : 0);
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : WithoutDotSteps(path.substr(0, slash));
}

LONG WriteInstallDir(const std::u16string& folder) {
    HKEY key;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The byte count includes the terminating null, as REG_SZ expects.
    rc = RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                        static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return rc;
}

LONG RemoveInstallDir(const std::u16string& folder) {
    HKEY key;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    std::u16string value(4096, u'\0');
    DWORD type = 0, bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    rc = RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    if (rc == ERROR_SUCCESS) {
        // The stored size may or may not count terminating nulls, so they are trimmed before the
        // comparison.
        value.resize(bytes / sizeof(WCHAR));
        while (!value.empty() && value.back() == u'\0') value.pop_back();
        // A value of another type, or one naming another folder, is left in place and the call
        // still succeeds.
        rc = type == REG_SZ && value == folder ? RegDeleteValueW(key, u"InstallDir") : ERROR_SUCCESS;
    } else if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) {
        rc = ERROR_SUCCESS;  // nothing of ours: absent, or longer than any folder we write
    }
    RegCloseKey(key);
    return rc;
}

}  // namespace hearthline
