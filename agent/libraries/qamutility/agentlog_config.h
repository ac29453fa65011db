// Where the agent log takes its settings: the registry below "Event Logging", the header text
// under "Dynamic Data", and the environment variables that agent processes hand to their children.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace qam {

// Process-wide log flags: all ones means "no flags given".
constexpr DWORD kNoLogFlags = 0xFFFFFFFFu;
constexpr DWORD kLogFlagsMask = 0x0FF000FFu;

// Environment variables.
inline constexpr char16_t kLogFolderOverrideVariable[] = u"Qam_{EF4D5CEC-F4E2-4CB1-97BC-492093E13709}";
inline constexpr char16_t kLogFlagsVariable[] = u"Qam_{32865580-A882-48ef-9C9E-81CFA48FB3C1}";
inline constexpr char16_t kChildProcessMarkerVariable[] = u"Qam_{530CAD11-50BB-42FC-A965-D68F2DBA1304}";
inline constexpr char16_t kEventTracingVariable[] = u"QamWPPTracing";

// "Software\Zenvar\Zenvar Agent\Event Logging\<processName>\logfile" below HKLM.
std::u16string LogConfigurationKey(std::u16string_view processName);

// The cached limits, re-read while the process runs.
struct LogLimits {
    DWORD severityMask;
    DWORD maxSizeKB;
    DWORD maxFiles;
};

// "Severity" (low byte; when absent 0 for a marked child process whose flags carry a severity
// byte, else 7), "MaxSize" (KB, at least 10, default 100), "MaxFiles" (at least 2, default 20).
LogLimits ReadLogLimits(std::u16string_view processName, DWORD logFlags);

// "FilePath" when it is a NUL-terminated, non-empty string of at most 520 characters, else empty.
std::u16string ReadConfiguredLogFolder(std::u16string_view processName);
// "FileName" when it is a non-empty string, else "Agent.log".
std::u16string ReadLogFileName(std::u16string_view processName);
// "LogFileHeader" under "Dynamic Data" (at most 4160 bytes), or empty.
std::u16string ReadLogFileHeader();

// HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion" "ProgramFilesDir", or empty.
std::u16string ReadProgramFilesFolder();

// An environment variable's value when it fits in maxChars characters (NUL excluded), else empty.
std::u16string ReadEnvironment(const char16_t* name, DWORD maxChars);

// The flags variable's value when it reads as one "%08X" number, masked with kLogFlagsMask.
bool ParseInheritedLogFlags(std::u16string_view text, DWORD* flags);

}  // namespace qam
