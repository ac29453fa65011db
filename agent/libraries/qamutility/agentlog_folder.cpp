/*
 * Picks the folder for the agent log and, in the agent service only, gives it and its "Low"
 * sub-folder their access lists. ChooseLogFolder walks a fixed chain of sources and stops at the
 * first non-empty one. It then expands environment references, trims one trailing separator and
 * appends "/Low" for a low-integrity process. PrepareLogFolder takes that result, with descriptors
 * built beforehand by LogSecurity.
 */
#include "agentlog_folder.h"

#include "agentlog_config.h"
#include "agentlog_security.h"
#include "qamutility/file_utils.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/shlobj.h"

namespace qam {

namespace {

// A longer override value reads as empty, so the chain moves on to "FilePath".
constexpr DWORD kMaxFolderChars = 520;

// Only one separator goes: "C:\Logs\\" becomes "C:\Logs\".
void DropTrailingSeparator(std::u16string& path) {
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
}

// Empty when AgentDataFolder fails, which lets ChooseLogFolder fall through to the next source.
std::u16string CommonAppDataLogs() {
    std::u16string agent;
    if (FAILED(AgentDataFolder(&agent))) return {};
    return agent + u"/Logs";
}

std::u16string ProgramFilesLogs() {
    std::u16string programFiles = ReadProgramFilesFolder();
    DropTrailingSeparator(programFiles);
    // Checked after trimming, so a value of just "\" counts as absent.
    if (programFiles.empty()) return {};
    return hl::FormatW(u"%s/Zenvar/Zenvar Agent/Logs", programFiles);
}

std::u16string TemporaryFolder() {
    WCHAR temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the length without the NUL on success, or the size it needs when the
    // buffer is too small; a length above MAX_PATH means it did not fit.
    return length && length <= MAX_PATH ? std::u16string(temp, length) : std::u16string();
}

std::u16string Expand(const std::u16string& text) {
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    // Any failure hands back the text unexpanded rather than an empty path.
    if (needed == 0) return text;
    std::u16string out(needed, u'\0');
    DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), needed);
    if (written == 0 || written > needed) return text;
    // The count includes the terminating NUL, which resize drops.
    out.resize(written - 1);
    return out;
}

// Results are ignored. An existing directory has only the given parts of its security reset, and
// only when a descriptor is supplied. A missing one is created together with any missing parents.
void PrepareFolder(const std::u16string& folder, LPSECURITY_ATTRIBUTES security, SECURITY_INFORMATION parts) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (security) SetFileSecurityW(folder.c_str(), parts, security->lpSecurityDescriptor);
    } else {
        SHCreateDirectoryExW(nullptr, folder.c_str(), security);
    }
}

}  // namespace

std::u16string ChooseLogFolder(std::u16string_view processName, bool lowIntegrity) {
    std::u16string folder = ReadEnvironment(kLogFolderOverrideVariable, kMaxFolderChars);
    if (folder.empty()) folder = ReadConfiguredLogFolder(processName);
    // This platform counts as Windows 6.0 or later, where the log lives below the common
    // application data folder.
    if (folder.empty()) folder = CommonAppDataLogs();
    if (folder.empty()) folder = ProgramFilesLogs();
    if (folder.empty()) folder = TemporaryFolder();
    if (folder.empty()) folder = u"/tmp";
    // Expanded after the choice, so any source may hold references such as "%ProgramData%".
    folder = Expand(folder);
    // Trimmed after expansion, so a value that expands to a path ending in a separator still gives
    // one "/Low", not "//Low".
    DropTrailingSeparator(folder);
    if (lowIntegrity) folder += u"/Low";
    return folder;
}

bool IsAgentServiceProcess(std::u16string_view processName) {
    std::u16string name(processName);
    // Both names are compared without regard to case; the account check must also pass.
    return (_wcsicmp(name.c_str(), u"rarizuvared.exe") == 0 || _wcsicmp(name.c_str(), u"cinderagent.exe") == 0) &&
           RunsAsLocalSystem();
}

void PrepareLogFolder(const std::u16string& folder, std::u16string_view processName, LogSecurity& security) {
    if (!IsAgentServiceProcess(processName)) return;
    PrepareFolder(folder, security.Folder(), DACL_SECURITY_INFORMATION);
    // The sub-folder also takes the label part, so its integrity label is set along with its
    // access list.
    PrepareFolder(hl::FormatW(u"%ls/Low", folder), security.LowFolder(),
                  DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION);
}

}  // namespace qam
