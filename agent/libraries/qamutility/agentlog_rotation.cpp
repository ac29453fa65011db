/*
 * Rotates the log by count and name. RotateLogFile counts the regular files matching the pattern
 * and deletes the oldest other one at the limit. It then renames the log to the first numbered
 * name RotatedLogFileName yields that does not exist yet. MoveNonFileAside uses the same numbered
 * names to clear a non-file from the log's name.
 */
#include "agentlog_rotation.h"

#include "win32/core.h"
#include "win32/files.h"
#include "win32/format.h"

namespace qam {

namespace {

size_t FileNameStart(const std::u16string& path) {
    size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

struct RotationCensus {
    DWORD entries = 0;
    bool hasCandidate = false;
    std::u16string candidate;  // the oldest sibling, by last write time
};

// The scan stops once `entries` reaches maxFiles, so the candidate is the oldest file seen up to
// then. The log file counts towards the limit but is never a candidate. `continue` in a do-while
// still goes through the loop condition, so skipped entries still fetch the next one.
RotationCensus CountSiblings(const std::u16string& logFilePath, const std::u16string& pattern, DWORD maxFiles) {
    RotationCensus census;
    std::u16string folder = pattern.substr(0, FileNameStart(pattern));
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return census;
    FILETIME oldest{};
    do {
        // Other users may add anything to the folder: only files count, so their folders and FIFOs
        // neither fill the quota nor become the file to delete.
        if (!IsRegularFileEntry(entry.dwFileAttributes)) continue;
        ++census.entries;
        std::u16string path = folder + entry.cFileName;
        if (_wcsicmp(path.c_str(), logFilePath.c_str()) == 0) continue;
        if (!census.hasCandidate || entry.ftLastWriteTime.dwHighDateTime < oldest.dwHighDateTime ||
            (entry.ftLastWriteTime.dwHighDateTime == oldest.dwHighDateTime &&
             entry.ftLastWriteTime.dwLowDateTime < oldest.dwLowDateTime)) {
            census.hasCandidate = true;
            census.candidate = std::move(path);
            oldest = entry.ftLastWriteTime;
        }
    } while (census.entries < maxFiles && FindNextFileW(find, &entry));
    FindClose(find);
    return census;
}

}  // namespace

bool IsRegularFileEntry(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT));
}

// True when the name is free again: either it was already gone or the entry was renamed. False for
// a regular file or any other failure.
bool MoveNonFileAside(const std::u16string& logFilePath) {
    DWORD attributes = GetFileAttributesW(logFilePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;  // gone: try again
    if (IsRegularFileEntry(attributes)) return false;
    for (DWORD n = 1; n != 0; ++n) {
        if (MoveFileW(logFilePath.c_str(), RotatedLogFileName(logFilePath, n).c_str())) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// With n = 3, "Agent.log" gives "Agent3.log", "a.b.log" gives "a3.b3.log" and "Agent" gives
// "Agent3".
std::u16string RotatedLogFileName(const std::u16string& logFilePath, DWORD n) {
    size_t nameStart = FileNameStart(logFilePath);
    std::u16string numbered = hl::FormatW(u"%d.", n);
    // A name without a dot would be "renamed" to itself, which never succeeds.
    if (logFilePath.find(u'.', nameStart) == std::u16string::npos)
        return logFilePath + numbered.substr(0, numbered.size() - 1);
    std::u16string out = logFilePath.substr(0, nameStart);
    for (size_t i = nameStart; i < logFilePath.size(); ++i) {
        if (logFilePath[i] == u'.')
            out += numbered;
        else
            out.push_back(logFilePath[i]);
    }
    return out;
}

bool RotateLogFile(const std::u16string& logFilePath, const std::u16string& pattern, DWORD maxFiles) {
    RotationCensus census = CountSiblings(logFilePath, pattern, maxFiles);
    // With maxFiles 5 and five files, the oldest other one is deleted and the log renamed. With
    // maxFiles 1 and only the log present, no candidate exists, so the count stays at 1 and true
    // is returned without a rename.
    if (census.entries >= maxFiles) {
        if (census.hasCandidate) {
            if (!DeleteFileW(census.candidate.c_str())) return false;
            --census.entries;
        }
        if (census.entries >= maxFiles) return true;
    }
    // n wraps to 0 only after every 32-bit number was taken, which ends the search.
    for (DWORD n = 1; n != 0; ++n) {
        if (MoveFileW(logFilePath.c_str(), RotatedLogFileName(logFilePath, n).c_str())) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

}  // namespace qam
