// File utilities of the agent: path text, the process's temporary folder, the temporary executables
// folder, directory trees, file operations that retry while another process holds the file, taking
// over a file's access, and text files in a chosen encoding. None throws; each leaves the cause in
// the thread's last error and logs its trouble to the agent log.
//
// Paths are native: a "drive path" is an absolute path ("/var/lib/..."), a "network path" begins with
// two separators; "/" and "\" both separate in the path text helpers, "/" is the one they add.
#pragma once

#include <string>

#include "win32/files.h"
#include "win32/security.h"

// ---- path text ----------------------------------------------------------------------------------
bool IsNetworkPath(const std::u16string& path);
bool IsDrivePath(const std::u16string& path);
bool IsRootedPath(const std::u16string& path);
// A network path's server and share with their separators, a drive path's leading separator, or
// empty.
std::u16string GetPathRoot(const std::u16string& path);
// After the last separator.
std::u16string GetFileNamePart(const std::u16string& path);
// Before the last separator (empty when there is none).
std::u16string GetParentFolder(const std::u16string& path);
// A rooted second part wins; one that begins with a separator goes behind the first part's root;
// otherwise the parts are joined with one "/".
std::u16string CombinePath(const std::u16string& first, const std::u16string& second);
std::u16string AddTrailingSeparator(const std::u16string& path, WCHAR separator = u'/');
std::u16string RemoveTrailingSeparator(const std::u16string& path);
// HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion" "ProgramFilesDir" without a trailing separator.
std::u16string GetProgramFilesFolder();
namespace qam {
// The agent's data folder, "Tollan/Tollan Agent" in the common application data folder. S_OK, or the
// folder lookup's failure with `folder` left as it was.
HRESULT AgentDataFolder(std::u16string* folder);
}  // namespace qam

// ---- the file calls with long-path names ----------------------------------------------------------
// A drive path holding "./" is canonicalised (unchanged when that fails) and its runs of separators
// collapsed before the call; any other path goes to the call as it is. There is no "\\?\" prefix.
namespace LongPath {
std::u16string Name(const std::u16string& path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL DeleteFileW(LPCWSTR path);
HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
}  // namespace LongPath

// ---- folders ------------------------------------------------------------------------------------
// Makes sure the process has a writable temporary folder ("TEMP" and "TMP" name it); once per process.
void SetupProcessTempFolder();
// The temporary executables folder, or (subFolder) a new braced-GUID folder in it, with the
// security for `userSid` (a SID text; null: the service alone). Only LocalSystem may ask (else 5).
// 0 or the error.
DWORD GetTempExecutablesFolder(std::u16string& path, LPCWSTR userSid, bool noSubFolder);
// Creates the folder and the missing ones above it. An existing folder gives true with
// ERROR_ALREADY_EXISTS, an existing file false with ERROR_CANNOT_MAKE.
bool CreateDirectoryPath(const std::u16string& path, LPSECURITY_ATTRIBUTES security, bool logFailure);
// Removes the folder with everything in it; a symbolic link inside is removed as a link, never
// followed. True when the folder is gone.
bool RemoveDirectoryTree(const std::u16string& path, bool logFailures, bool force);

// ---- files --------------------------------------------------------------------------------------
bool ClearReadOnly(const std::u16string& path);
// Gives Administrators and LocalSystem full access to the file, taking ownership when that is denied.
bool GrabAccessToFile(const std::u16string& path);
// Deletes the file, clearing read-only and taking over its access when denied; with `retry`, keeps
// trying for 15 seconds while it is denied or in use.
bool DeleteFileEx(const std::u16string& path, bool retry);
// Creates (or replaces) the file and writes `prefix` (up to its NUL) and the data, retrying the
// creation for 15 seconds while it is denied or in use. `security` applies to the new file.
bool WriteFileWithRetries(const std::u16string& path, const void* data, DWORD size, LPCSTR prefix, DWORD access,
                          DWORD share, LPSECURITY_ATTRIBUTES security = nullptr);
// Saves a text file for programs to read: line ends as this platform's (every CR LF becomes LF);
// code page 1200 as UTF-16LE after FF FE, 65001 as UTF-8 after EF BB BF, any other in that code page
// (UTF-16LE after FF FE when the text cannot be converted). The file grants its owner alone
// everything (mode 0700), so a program may also run it by its "#!" line.
bool SaveEncodedTextFile(const std::u16string& path, LPCWSTR text, UINT codePage);
