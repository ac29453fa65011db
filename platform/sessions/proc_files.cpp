/*
 * Reads facts about processes from /proc: their identity (real uid, parent, Linux session) from
 * stat and status, every process id from the numeric entries of /proc, the executable path from
 * the exe link, and the files mapped with execute permission from maps. Every function reads the
 * files afresh and keeps no state between calls. A process may end between two reads, so each
 * function reports failure with false rather than partial data.
 */
#include "sessions/proc_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace hl {

namespace {

// ProcPath(42, "stat") gives "/proc/42/stat".
std::string ProcPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

bool AllDigits(const char* s) {
    // An empty name is not a process id, and neither "." nor ".." passes the digit test.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out) {
    std::ifstream stat(ProcPath(pid, "stat"));
    std::string line;
    if (!stat || !std::getline(stat, line)) return false;
    // "pid (name) state ppid pgrp session ...": the name may hold blanks and parentheses.
    size_t close = line.rfind(')');
    // Without ')' the line cannot be split from the name, so it is treated as unreadable.
    if (close == std::string::npos) return false;
    // What follows ')' is " S 1 1234 1234 ...", which gives state 'S', parent 1, group 1234 and
    // session 1234.
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) return false;
    // A process that has ended but is not yet reaped is gone for every purpose here.
    if (state == 'Z' || state == 'X') return false;

    // If status cannot be opened, the loop below reads nothing, haveUid stays false and the call
    // fails.
    std::ifstream status(ProcPath(pid, "status"));
    bool haveUid = false;
    while (std::getline(status, line)) {
        // rfind with position 0 is a prefix test for "Uid:".
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream uid(line.substr(4));
            // The Uid line lists real, effective, saved and filesystem ids, so the first number
            // read is the real uid.
            haveUid = static_cast<bool>(uid >> out->uid);
            break;
        }
    }
    // Parent and session are stored even when the uid is missing, but the result is false in that
    // case.
    out->parent = static_cast<pid_t>(parent);
    out->session = static_cast<pid_t>(session);
    return haveUid;
}

std::vector<pid_t> ListProcessIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc");
    if (!dir) return ids;
    while (dirent* entry = readdir(dir)) {
        // Entries such as "self" are not all digits and are skipped.
        if (AllDigits(entry->d_name)) ids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    closedir(dir);
    // readdir gives no particular order, so the ids are sorted to make the list ascending.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool ReadExecutablePath(pid_t pid, std::string* out) {
    std::string link = ProcPath(pid, "exe");
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return false;
    // readlink does not add a terminator, so the string is cut to the n bytes it returned.
    target.resize(static_cast<size_t>(n));
    // An executable replaced since the process started still names the file it runs.
    constexpr std::string_view kDeleted = " (deleted)";
    // "/usr/bin/x (deleted)" becomes "/usr/bin/x"; the size test keeps a name that is only the
    // suffix itself.
    if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        target.resize(target.size() - kDeleted.size());
    *out = std::move(target);
    return true;
}

bool ReadCodeMappings(pid_t pid, std::vector<CodeMapping>* out) {
    std::ifstream maps(ProcPath(pid, "maps"));
    if (!maps) {
        // A failed open can leave errno at 0, so ENOENT is set to give callers a real cause.
        if (errno == 0) errno = ENOENT;
        return false;
    }
    struct FileMapping {
        uintptr_t start;
        bool code;
    };
    // Keyed by path, so each file appears once however many mappings it has.
    std::map<std::string, FileMapping> files;
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset dev inode   path"
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path[0] != '/') continue;  // anonymous memory, [stack], [vdso], ...
        // The range "7f00-7f10" gives a start of 0x7f00; parsing stops at the '-'.
        uintptr_t start = std::strtoull(range.c_str(), nullptr, 16);
        // Perms such as "r-xp" carry execute permission in their third character.
        bool code = perms.size() > 2 && perms[2] == 'x';
        auto [it, inserted] = files.try_emplace(path, FileMapping{start, code});
        if (!inserted) {
            // The file keeps its lowest mapping address, even if that mapping is not executable,
            // and counts as code if any of its mappings is executable.
            it->second.start = std::min(it->second.start, start);
            it->second.code = it->second.code || code;
        }
    }
    out->clear();
    for (const auto& [path, mapping] : files)
        if (mapping.code) out->push_back({mapping.start, path});
    // The map iterates in path order, so the entries are sorted again by address.
    std::sort(out->begin(), out->end(), [](const CodeMapping& a, const CodeMapping& b) { return a.start < b.start; });
    return true;
}

}  // namespace hl
