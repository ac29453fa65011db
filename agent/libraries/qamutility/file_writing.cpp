// Writing files whose creation another process may block for a while, and text files in an encoding.
#include <cstring>
#include <string>

#include "file_names.h"
#include "qamutility/agentlog.h"
#include "qamutility/errortext.h"
#include "qamutility/file_utils.h"
#include "qamutility/security_descriptors.h"
#include "qamutility/wipe.h"

namespace {

// Makes one WriteFile call and counts it as success only when the call succeeds and reports every
// byte written, so a short write is a failure too.
bool WriteAll(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// The text with this platform's line ends: programs on Linux read LF alone, and a CR before it would
// become part of each line (a shell would look for "exit\r").
std::u16string PlatformLineEnds(LPCWSTR text) {
    std::u16string out;
    // A null text gives an empty string, and the saved file then holds only its prefix.
    if (!text) return out;
    // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR
    // stays. Reading p[1] stays inside the string because p[0] is not the terminator.
    for (const WCHAR* p = text; *p; ++p)
        if (!(p[0] == u'\r' && p[1] == u'\n')) out += *p;
    return out;
}

// False when a non-empty text yields no bytes.
bool ToCodePage(const std::u16string& text, UINT codePage, std::string* bytes) {
    bytes->clear();
    // Empty text converts to no bytes and counts as success, without calling the converter.
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    // The first pass, with no buffer, only measures. The second pass fills a buffer of that size,
    // and the size it returns is the one kept.
    int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    bytes->resize(static_cast<size_t>(size));
    size = WideCharToMultiByte(codePage, 0, text.data(), length, bytes->data(), size, nullptr, nullptr);
    bytes->resize(size > 0 ? static_cast<size_t>(size) : 0);
    return size > 0;
}

}  // namespace

bool WriteFileWithRetries(const std::u16string& path, const void* data, DWORD size, LPCSTR prefix, DWORD access,
                          DWORD share, LPSECURITY_ATTRIBUTES security) {
    // The first attempt and every retry use the same CREATE_ALWAYS call, so an existing file is
    // truncated and replaced.
    auto create = [&] {
        return LongPath::CreateFileW(path.c_str(), access, share, security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE file = create();
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD first = GetLastError();
        // Only a sharing violation or a denied access is waited out. Any other error returns at
        // once with that error.
        if (first != ERROR_SHARING_VIOLATION && first != ERROR_ACCESS_DENIED) {
            SetLastError(first);
            return false;
        }
        qam::LogRetryingFileOperation(u"create", path, first);
        // Makes up to kFileRetries more attempts, each after sleeping kFileRetryDelayMs, and stops
        // at the first handle.
        for (unsigned long i = 0; i < qam::kFileRetries && file == INVALID_HANDLE_VALUE; ++i) {
            Sleep(qam::kFileRetryDelayMs);
            file = create();
        }
        if (file == INVALID_HANDLE_VALUE) {
            qam::LogFailedFileOperation(u"create", path, first);
            // Reports the first attempt's error, not the last retry's.
            SetLastError(first);
            return false;
        }
    }
    // The prefix goes first and up to its NUL, so "\xFF\xFE" writes 2 bytes; a null prefix writes
    // nothing.
    bool written = (!prefix || WriteAll(file, prefix, static_cast<DWORD>(std::strlen(prefix)))) &&
                   WriteAll(file, data, size);
    // The error is read before CloseHandle, which could overwrite it. After a success the last
    // error is cleared to ERROR_SUCCESS.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(written ? ERROR_SUCCESS : error);
    return written;
}

bool SaveEncodedTextFile(const std::u16string& path, LPCWSTR text, UINT codePage) {
    const std::u16string lines = PlatformLineEnds(text);
    std::string narrow;
    bool utf16 = codePage == CP_UTF16LE;
    // A failed conversion falls back to UTF-16LE after FF FE instead of failing the save.
    if (!utf16 && !ToCodePage(lines, codePage, &narrow)) {
        const DWORD error = GetLastError();
        LogMessage(LOG_SEVERITY_WARNING, u"SaveEncodedTextFile",
                   u"Failed to convert unicode data to multibyte, saving as 16-bit unicode: %ls (%d)",
                   GetErrorText(error, 0, 1033), static_cast<int>(error));
        utf16 = true;
    }
    WipedBytes wide;
    if (utf16) wide = Utf16LittleEndianBytes(lines.data(), lines.size());
    const void* bytes = utf16 ? static_cast<const void*>(wide.data()) : narrow.data();
    const size_t size = utf16 ? wide.size() : narrow.size();
    // For example, 65001 gives EF BB BF plus UTF-8, 1200 or a fallback gives FF FE, and 1252 gives
    // no prefix.
    LPCSTR prefix = utf16 ? "\xFF\xFE" : codePage == CP_UTF8 ? "\xEF\xBB\xBF" : nullptr;
    // When this descriptor is null, Attributes() is null and the file gets its folder's default
    // security. Share mode 0 keeps others out while it is written.
    qam::LocalSecurityDescriptor ownerOnly(qam::CreateOwnerOnlyFileSecurityDescriptor());
    return WriteFileWithRetries(path, bytes, static_cast<DWORD>(size), prefix, GENERIC_WRITE, 0,
                                ownerOnly.Attributes());
}
