/*
 * Creates each missing component of an absolute folder path in turn, from the top down, and
 * finally checks that the whole path is a folder.
 */
#include "files/ensure_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace hl {

bool EnsureFolder(const std::string& path, mode_t mode) {
    struct stat st;
    // A path that already exists succeeds only if it is a folder; otherwise errno is set to
    // ENOTDIR.
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        bool last = slash == std::string::npos;
        std::string part = last ? path : path.substr(0, slash);
        // Empty or slash-ended prefixes, as a doubled slash produces, are skipped.
        if (!part.empty() && part.back() != '/') {
            if (mkdir(part.c_str(), 0755) == 0) {
                // Only a last folder made by this call gets its mode; one that already existed
                // keeps its own.
                if (last && chmod(part.c_str(), mode) != 0) return false;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (last) break;
    }
    return stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (errno = ENOTDIR, false));
}

}  // namespace hl
