/*
 * Answers version checks against one fixed version record with major 10 and minor 0, so
 * IsOsOlderThan(6, 1) is false and the Vista-workstation test is true.
 */
#include "qamutility/os_version.h"

namespace qam {

const OsVersion& GetOsVersion() {
    static constexpr OsVersion kVersion{10, 0, false, false};
    return kVersion;
}

bool IsOsOlderThan(DWORD major, DWORD minor) {
    const OsVersion& v = GetOsVersion();
    return v.major < major || (v.major == major && v.minor < minor);
}

bool IsOsNewerThanVistaWorkstation() {
    const OsVersion& v = GetOsVersion();
    return !IsOsOlderThan(6, 1) || (v.major == 6 && v.minor == 0 && v.server);
}

}  // namespace qam
