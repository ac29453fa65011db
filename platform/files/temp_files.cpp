// The temporary folder and unique temporary file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "files/caller_buffer.h"
#include "files/ensure_folder.h"
#include "files/file_errors.h"
#include "files/native_path.h"
#include "hl/root.h"
#include "hl/strings.h"
#include "win32/files.h"

using namespace hl;

namespace {

std::u16string HexNumber(UINT n) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    do {
        // Produces upper-case digits with no leading zeros, e.g. 0x1F gives "1F". The do-while
        // makes 0 give "0".
        out.insert(out.begin(), kDigits[n & 0xF]);
        n >>= 4;
    } while (n);
    return out;
}

// Zero is GetTempFileNameW's failure value, and the cause is left in the last error.
UINT Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp". The folder is placed below the root, trailing
    // "/" are stripped, and exactly one "/" is appended at the end.
    std::string folder = RootedPath(tmpdir && *tmpdir ? tmpdir : "/tmp");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Like /tmp: everyone may create files, only their owners remove them.
    if (!EnsureFolder(folder, 01777)) {
        SetLastError(FileErrorFromErrno(errno));
        return 0;
    }
    DWORD result = CopyToCallerBuffer(Utf8ToUtf16(folder + "/"), lpBuffer, nBufferLength);
    SetLastError(ERROR_SUCCESS);
    return result;
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string_view folderText(lpPathName);
    // 246 units of folder text leave room for the 13 more units the name adds: "/", a 3-character
    // prefix, 4 hex digits, ".tmp" and the terminator.
    if (folderText.size() > MAX_PATH - 14) return Fail(ERROR_BUFFER_OVERFLOW);
    std::string folder;
    DWORD error;
    if (!NativePath(lpPathName, &folder, &error)) return Fail(error);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);

    std::u16string base(folderText);
    // Reading back() is fine because NativePath has already refused an empty folder.
    if (base.back() != u'/') base += u'/';
    // Only the first three characters of the prefix are used.
    if (lpPrefixString) base += std::u16string_view(lpPrefixString).substr(0, 3);
    auto nameFor = [&](UINT n) { return base + HexNumber(n) + u".tmp"; };

    // Only the low 16 bits count. A nonzero number just names the file and creates nothing, and 0
    // means one must be chosen.
    UINT unique = uUnique & 0xFFFF;
    if (unique == 0) {
        // Numbers from a random start, so that processes starting together rarely collide.
        UINT start = std::random_device{}() & 0xFFFF;
        // At most 65536 tries are made, wrapping around from the random start. Zero is skipped
        // because it means "choose one".
        for (UINT i = 0; i < 0x10000 && unique == 0; ++i) {
            UINT candidate = (start + i) & 0xFFFF;
            if (candidate == 0) continue;
            // Private to its creator: the folder may be shared by every user, as /tmp is.
            std::string path = Utf16ToUtf8(nameFor(candidate));
            // O_EXCL reserves the name atomically. EEXIST moves on to the next number, and any
            // other error ends the search.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                close(fd);
                unique = candidate;
            } else if (errno != EEXIST) {
                return Fail(PathErrorFromErrno(errno, path));
            }
        }
        // Every one of the 65535 usable numbers is taken.
        if (unique == 0) return Fail(ERROR_FILE_EXISTS);
    }
    std::u16string name = nameFor(unique);
    if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
    CopyToCallerBuffer(name, lpTempFileName, MAX_PATH);
    SetLastError(ERROR_SUCCESS);
    return unique;
}
