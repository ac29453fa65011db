/*
 * Names who writes a record: the computer's physical DNS host name and the bare file names of the
 * executable and of the module that holds this code. Failures give empty strings.
 */
#include "agentlog_identity.h"

#include "win32/core.h"

namespace qam {

namespace {

std::u16string ModuleFileName(HMODULE module) {
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated name comes back with a length equal to the buffer size, so the buffer
        // doubles and the call is tried again: 260, then 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::u16string PhysicalDnsHostName() {
    std::u16string name(MAX_COMPUTERNAME_LENGTH + 1, u'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
        // On ERROR_MORE_DATA the size holds the length needed, including the NUL; after a
        // successful call it excludes the NUL, which the resize relies on.
        if (GetLastError() != ERROR_MORE_DATA) return {};
        name.assign(size, u'\0');
        if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
    }
    name.resize(size);
    return name;
}

std::u16string ExecutableFileName() { return ModuleFileName(nullptr); }

std::u16string ThisModuleFileName() {
    HMODULE self = nullptr;
    // The address of this function identifies the module it lives in; leaving the reference count
    // unchanged means no handle needs freeing.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ThisModuleFileName), &self))
        return {};
    return ModuleFileName(self);
}

}  // namespace qam
