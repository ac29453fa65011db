/*
 * Reads the agent's logging settings from the registry under the per-process key that
 * LogConfigurationKey builds: a severity mask, size and file-count limits (each with a default and
 * a floor), the log folder, the file name, a header text, and the program files folder. ReadKey
 * opens each key for reading and closes it on scope exit. If the open fails, every query on it
 * returns false, so each reader falls back to its default or to an empty string. Environment
 * variables are read with a length cap, and inherited log flags are parsed the way a "%08X" scan
 * reads them.
 */
#include "agentlog_config.h"

#include <algorithm>

#include "win32/core.h"
#include "win32/format.h"
#include "win32/registry.h"

namespace qam {

namespace {

constexpr DWORD kDefaultSeverityMask = 7;
constexpr DWORD kDefaultMaxSizeKB = 100;
// The floors raise smaller configured values; for example, MaxSize 4 becomes 10.
constexpr DWORD kMinMaxSizeKB = 10;
constexpr DWORD kDefaultMaxFiles = 20;
constexpr DWORD kMinMaxFiles = 2;
// A count of characters; callers multiply it by sizeof(WCHAR) to get the byte limit.
constexpr DWORD kMaxFolderChars = 520;
constexpr DWORD kMaxHeaderBytes = 4160;

// A key opened for reading, closed on the way out.
class ReadKey {
public:
    ReadKey(HKEY root, const std::u16string& path) {
        // On failure key_ is set back to null, so the destructor skips closing it and every query
        // returns false.
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~ReadKey() {
        if (key_) RegCloseKey(key_);
    }
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;

    bool Dword(LPCWSTR name, DWORD* value) const {
        // The read succeeds only when the type is REG_DWORD and exactly four bytes come back;
        // anything else leaves the caller's default in place.
        DWORD type = 0, size = sizeof *value;
        return key_ &&
               RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof *value;
    }

    // A string or expandable string of at most maxBytes, with what it holds up to its first NUL.
    // `terminated` tells whether the stored data carried that NUL.
    bool String(LPCWSTR name, DWORD maxBytes, std::u16string* value, bool* terminated = nullptr) const {
        if (!key_) return false;
        // One character more than maxBytes allows, so the buffer always holds a NUL after any data
        // written and the find below always succeeds.
        std::u16string buffer(maxBytes / sizeof(WCHAR) + 1, u'\0');
        DWORD type = 0, size = maxBytes;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        size_t chars = size / sizeof(WCHAR);
        size_t end = buffer.find(u'\0');
        if (terminated) *terminated = end < chars;
        // Keeps the data up to the first NUL or the end of the data. For example, "C:\L" stored
        // with its NUL gives size 10, chars 5 and end 4: terminated, with four characters kept.
        buffer.resize(std::min(end, chars));
        *value = std::move(buffer);
        return true;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace

std::u16string LogConfigurationKey(std::u16string_view processName) {
    std::u16string name(processName);
    return hl::FormatW(u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\%s\\logfile", name);
}

LogLimits ReadLogLimits(std::u16string_view processName, DWORD logFlags) {
    ReadKey key(HKEY_LOCAL_MACHINE, LogConfigurationKey(processName));
    LogLimits limits{kDefaultSeverityMask, kDefaultMaxSizeKB, kDefaultMaxFiles};
    DWORD value = 0;
    if (key.Dword(u"Severity", &value)) {
        // Only the low byte of Severity counts.
        limits.severityMask = value & 0xFF;
    } else if (ReadEnvironment(kChildProcessMarkerVariable, 8) == u"OK" && (logFlags & 0xFF) != 0) {
        // A child of an agent process follows the severity byte its parent handed down in the flags.
        limits.severityMask = 0;
    }
    // A configured value below the floor is raised to it; a missing value keeps the default.
    if (key.Dword(u"MaxSize", &value)) limits.maxSizeKB = std::max(value, kMinMaxSizeKB);
    if (key.Dword(u"MaxFiles", &value)) limits.maxFiles = std::max(value, kMinMaxFiles);
    return limits;
}

std::u16string ReadConfiguredLogFolder(std::u16string_view processName) {
    ReadKey key(HKEY_LOCAL_MACHINE, LogConfigurationKey(processName));
    std::u16string folder;
    bool terminated = false;
    // A folder whose stored data lacked its NUL is rejected as if it were absent.
    if (!key.String(u"FilePath", kMaxFolderChars * sizeof(WCHAR), &folder, &terminated) || !terminated) return {};
    return folder;
}

std::u16string ReadLogFileName(std::u16string_view processName) {
    ReadKey key(HKEY_LOCAL_MACHINE, LogConfigurationKey(processName));
    std::u16string name;
    // A missing or empty FileName falls back to "Agent.log".
    if (key.String(u"FileName", kMaxFolderChars * sizeof(WCHAR), &name) && !name.empty()) return name;
    return u"Agent.log";
}

std::u16string ReadLogFileHeader() {
    ReadKey key(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent\\Dynamic Data");
    std::u16string header;
    return key.String(u"LogFileHeader", kMaxHeaderBytes, &header) ? header : std::u16string();
}

std::u16string ReadProgramFilesFolder() {
    ReadKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    std::u16string folder;
    return key.String(u"ProgramFilesDir", kMaxFolderChars * sizeof(WCHAR), &folder) ? folder : std::u16string();
}

std::u16string ReadEnvironment(const char16_t* name, DWORD maxChars) {
    std::u16string value(maxChars + 1, u'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), maxChars + 1);
    // GetEnvironmentVariableW returns the length without the NUL on success. When the buffer is
    // too small it returns the size needed, which exceeds maxChars. A zero return or a too-long
    // value both give an empty string.
    if (length == 0 || length > maxChars) return {};
    value.resize(length);
    return value;
}

bool ParseInheritedLogFlags(std::u16string_view text, DWORD* flags) {
    // As swscanf reads "%08X": white space first, then at most eight characters of an optional
    // "0x" and hexadecimal digits; what follows is not looked at.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    // The eight-character limit counts from the first non-space character and includes any "0x",
    // so "0x12345678" yields 0x123456.
    size_t end = std::min(text.size(), i + 8);
    if (i + 1 < end && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) i += 2;
    DWORD value = 0;
    size_t digits = 0;
    for (; i < end; ++i, ++digits) {
        char16_t c = text[i];
        DWORD digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            break;
        value = value << 4 | digit;
    }
    // With no digit at all, the parse fails and *flags is left unchanged; otherwise the value is
    // masked by kLogFlagsMask.
    if (digits == 0) return false;
    *flags = value & kLogFlagsMask;
    return true;
}

}  // namespace qam
