#include "hl/boot_id.h"

#include <fcntl.h>
#include <unistd.h>

#include "hl/root.h"

namespace hl {

namespace {

constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";

// The first line of a small file; `found` tells whether it could be read at all.
std::string FirstLine(const std::string& path, bool* found) {
    *found = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buffer[128];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) return {};
    std::string text(buffer, static_cast<size_t>(n));
    text = text.substr(0, text.find('\n'));
    *found = true;
    return text;
}

}  // namespace

std::string BootId() {
    bool found = false;
    if (!MachineRoot().empty()) {
        std::string standIn = FirstLine(RootedPath(kBootIdPath), &found);
        if (found) return standIn;
    }
    // The kernel's id cannot change while this process lives.
    static const std::string kernel = FirstLine(kBootIdPath, &found);
    return kernel;
}

}  // namespace hl
