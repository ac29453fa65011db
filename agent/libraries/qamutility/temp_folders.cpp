// The process's temporary folder and the temporary executables folder. Log source "FileUtils".
#include <exception>

#include "held_folder.h"

#include "qamutility/agentlog.h"
#include "qamutility/file_utils.h"
#include "qamutility/security_descriptors.h"
#include "qamutility/security_token.h"
#include "win32/format.h"
#include "win32/registry.h"
#include "win32/shlobj.h"

namespace {

constexpr LPCWSTR kSource = u"FileUtils";
constexpr DWORD kMaxPathChars = 32768;

std::u16string Expand(const std::u16string& text) {
    std::u16string out(kMaxPathChars, u'\0');
    DWORD length = ExpandEnvironmentStringsW(text.c_str(), out.data(), kMaxPathChars);
    if (length == 0 || length > kMaxPathChars) return {};
    out.resize(length - 1);
    return out;
}

std::u16string CommonAppDataFolder() {
    WCHAR folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return folder;
}

// Windows gives every process "ProgramData"; here the common application data folder stands in for
// it when the environment names none, as "%ALLUSERSPROFILE%\Application Data" did before Vista.
std::u16string WithProgramData(std::u16string text) {
    if (GetEnvironmentVariableW(u"ProgramData", nullptr, 0) != 0) return text;
    constexpr std::u16string_view kName = u"%ProgramData%";
    const std::u16string folder = CommonAppDataFolder();
    for (size_t at = 0; at + kName.size() <= text.size();) {
        if (_wcsnicmp(text.c_str() + at, kName.data(), kName.size()) == 0) {
            text.replace(at, kName.size(), folder);
            at += folder.size();
        } else {
            ++at;
        }
    }
    return text;
}

// The "TempExecutables" value; false when there is none.
bool ReadConfiguredFolder(std::u16string* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Folders", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    std::u16string text(kMaxPathChars, u'\0');
    DWORD type = 0, bytes = kMaxPathChars * sizeof(WCHAR);
    LSTATUS status = RegQueryValueExW(key, u"TempExecutables", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    text.resize(bytes / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    *value = text;
    return true;
}

// The folder a valid setting names, expanded; empty when it names none.
std::u16string ValidFolder(const std::u16string& setting) {
    std::u16string folder = Expand(WithProgramData(setting));
    return IsDrivePath(folder) ? folder : std::u16string();
}

// Entry 0 of the table, plus search permission for everyone. Windows lets every user pass through
// any folder (bypass traverse checking); Linux needs the x bit on the folders above a user's task
// folder. Nobody else may read or add anything.
class TempExecutablesSecurity {
public:
    TempExecutablesSecurity()
        : descriptor_(qam::SecurityDescriptorFromSddl(std::u16string(qam::SecurityDescriptorTable::Text(0)) +
                                                      u"(A;;0x20;;;WD)")) {}
    LPSECURITY_ATTRIBUTES Attributes() { return descriptor_.Attributes(); }

private:
    qam::LocalSecurityDescriptor descriptor_;
};

bool CallerIsLocalSystem() {
    Security::Token token;
    return Security::OpenCallerToken(token, TOKEN_QUERY) && Security::IsLocalSystemToken(token.Get());
}

DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error ? error : fallback;
}

DWORD MakeTempExecutablesFolder(std::u16string& path, LPCWSTR userSid, bool noSubFolder) {
    if (!CallerIsLocalSystem()) return ERROR_ACCESS_DENIED;

    std::u16string setting, folder;
    const bool configured = ReadConfiguredFolder(&setting);
    if (configured) folder = ValidFolder(setting);
    if (folder.empty()) {
        LogMessage(configured ? LOG_SEVERITY_WARNING : LOG_SEVERITY_INFORMATION, kSource,
                   u"Failed to validate temporary executables folder path '%ls', will use the default folder", setting);
        setting = u"%ProgramData%/Tollan/Tollan Agent/TempExecutables";
        folder = ValidFolder(setting);
        if (folder.empty()) {
            const DWORD error = LastErrorOr(ERROR_BAD_PATHNAME);
            LogErrorMessage(LOG_SEVERITY_WARNING, kSource, error,
                            u"Failed to validate temporary executables folder path '%ls', will use the default folder", setting);
            return error;
        }
    }

    // Root runs the scripts written below this folder, by a path that every user can read in the
    // command line: the folder and every one above it must be root's alone, and the task folder is
    // made through the folder that was checked.
    TempExecutablesSecurity security;
    qam::HeldFolder held;
    if (!held.Open(folder, security.Attributes())) {
        const DWORD error = LastErrorOr(ERROR_CANNOT_MAKE);
        LogErrorMessage(LOG_SEVERITY_WARNING, kSource, error, u"Failed to create temporary executables folder '%ls'", folder);
        return error;
    }
    if (noSubFolder) {
        path = folder;
        return ERROR_SUCCESS;
    }

    GUID id;
    WCHAR idText[40];
    if (FAILED(CoCreateGuid(&id)) || !StringFromGUID2(id, idText, 40)) return LastErrorOr(ERROR_GEN_FAILURE);
    const std::u16string subFolder = folder + u"/" + idText;
    qam::LocalSecurityDescriptor forUser(userSid ? qam::CreateSecurityDescriptorForSid(userSid) : nullptr);
    if (userSid && !forUser.Valid()) {
        const DWORD error = LastErrorOr(ERROR_INVALID_SID);
        LogErrorMessage(LOG_SEVERITY_WARNING, kSource, error,
                        u"Failed to create security descriptor for temporary executables folder '%ls'", subFolder);
        return error;
    }
    LPSECURITY_ATTRIBUTES subSecurity =
        userSid ? forUser.Attributes() : qam::SecurityDescriptorTable::Instance().TaskFolderWithoutUser();
    if (!CreateDirectoryW((held.Path() + u"/" + idText).c_str(), subSecurity)) {
        const DWORD error = LastErrorOr(ERROR_CANNOT_MAKE);
        LogErrorMessage(LOG_SEVERITY_WARNING, kSource, error, u"Failed to create temporary executables folder '%ls'", subFolder);
        return error;
    }
    path = subFolder;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD GetTempExecutablesFolder(std::u16string& path, LPCWSTR userSid, bool noSubFolder) {
    try {
        return MakeTempExecutablesFolder(path, userSid, noSubFolder);
    } catch (const std::exception& e) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        LogCrtErrorMessage(LOG_SEVERITY_ERROR, kSource, e, u"Failed to create temporary executables folder");
        return error;
    } catch (...) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        LogUnknownErrorMessage(LOG_SEVERITY_ERROR, kSource, u"Failed to create temporary executables folder");
        return error;
    }
}

void SetupProcessTempFolder() {
    const std::u16string marker =
        hl::FormatW(u"Qam_{A4597EF2-B2F1-4954-A2FF-A65C393439AF}_%d", static_cast<int>(GetCurrentProcessId()));
    WCHAR value[3];
    if (GetEnvironmentVariableW(marker.c_str(), value, 3) == 2 && std::u16string_view(value, 2) == u"OK") return;

    std::u16string candidates[3];
    WCHAR buffer[MAX_PATH + 1];
    if (DWORD length = GetTempPathW(MAX_PATH + 1, buffer); length > 0 && length <= MAX_PATH)
        candidates[0] = RemoveTrailingSeparator(std::u16string(buffer, length));
    if (std::u16string agent; SUCCEEDED(qam::AgentDataFolder(&agent))) candidates[1] = agent + u"/Temp";
    if (DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1); length > 0 && length <= MAX_PATH)
        candidates[2] = GetParentFolder(std::u16string(buffer, length)) + u"/Temp";

    for (const std::u16string& folder : candidates) {
        if (folder.empty()) continue;
        const DWORD attributes = LongPath::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            qam::LocalSecurityDescriptor forUser(qam::CreateCurrentUserSecurityDescriptor());
            CreateDirectoryPath(folder, forUser.Attributes(), false);
        }
        // The probe stays open for the life of the process and vanishes with it. Linux keeps no
        // share modes, so the open cannot be blocked; CreateFileW never opens it through a link.
        HANDLE probe = LongPath::CreateFileW(hl::FormatW(u"%s/%s.tmp", folder, marker).c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (probe == INVALID_HANDLE_VALUE) continue;
        SetEnvironmentVariableW(u"TEMP", folder.c_str());
        SetEnvironmentVariableW(u"TMP", folder.c_str());
        SetEnvironmentVariableW(marker.c_str(), u"OK");
        return;
    }
}
