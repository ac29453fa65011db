/*
 * Builds paths under an optional machine root read from HEARTHLINE_ROOT, and derives a tag from
 * that root: plain "hl" when no root is set, otherwise "hl" followed by sixteen hex digits of the
 * root's std::hash.
 */
#include "hl/root.h"

#include "hl/environment.h"

#include <cstdlib>
#include <functional>

namespace hl {

std::string MachineRoot() {
    std::string root = GetEnv("HEARTHLINE_ROOT").value_or("");
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string RootedPath(std::string_view rel) {
    std::string out = MachineRoot();
    if (rel.empty() || rel.front() != '/') out += '/';
    out += rel;
    return out;
}

std::string RootTag() {
    std::string root = MachineRoot();
    if (root.empty()) return "hl";
    char buf[32];
    snprintf(buf, sizeof buf, "hl%016zx", std::hash<std::string>{}(root));
    return buf;
}

}  // namespace hl
