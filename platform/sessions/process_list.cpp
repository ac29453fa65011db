// The process list and the modules of a process, from /proc.
#include <cerrno>
#include <cstring>

#include "hl/errno_map.h"
#include "hl/process_handle.h"
#include "hl/strings.h"
#include "sessions/proc_files.h"
#include "win32/psapi.h"

using namespace hl;

namespace {

// Both module calls require these rights on the handle.
constexpr DWORD kReadModules = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// What a failed read of a process's /proc files means to a caller of the module calls.
DWORD ReadError(int err) { return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_PARTIAL_COPY; }

struct Module {
    uintptr_t base;
    std::string path;
};

// The executable first, then the other code files in address order. False with the last error set.
bool ReadModules(const ProcessObject& process, std::vector<Module>* out) {
    // The error is chosen from errno of whichever read failed: EACCES or EPERM becomes
    // ERROR_ACCESS_DENIED, and anything else becomes ERROR_PARTIAL_COPY.
    std::string exe;
    std::vector<CodeMapping> mappings;
    if (!ReadExecutablePath(process.Pid(), &exe) || !ReadCodeMappings(process.Pid(), &mappings)) {
        SetLastError(ReadError(errno));
        return false;
    }
    // The id may have been reused since the handle was opened: then /proc spoke of another process.
    if (process.HasEnded()) {
        SetLastError(ERROR_PARTIAL_COPY);
        return false;
    }
    // The executable's own mapping is found by matching its exact path, and it is placed first.
    out->clear();
    for (const CodeMapping& m : mappings)
        if (m.path == exe) out->push_back({m.start, m.path});
    // Without a code mapping of the executable there is no first module to report.
    if (out->empty()) {
        SetLastError(ERROR_PARTIAL_COPY);
        return false;
    }
    for (const CodeMapping& m : mappings)
        if (m.path != exe) out->push_back({m.start, m.path});
    return true;
}

}  // namespace

BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded) {
    // A missing size pointer, or a missing buffer with a nonzero size, is rejected before /proc is
    // read.
    if (!lpcbNeeded || (!lpidProcess && cb)) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<pid_t> ids = ListProcessIds();
    // cb counts bytes; a cb of 10 gives room for 2 ids.
    const size_t room = cb / sizeof(DWORD);
    const size_t count = std::min(room, ids.size());
    for (size_t i = 0; i < count; ++i) lpidProcess[i] = static_cast<DWORD>(ids[i]);
    *lpcbNeeded = static_cast<DWORD>(count * sizeof(DWORD));
    // The ids beyond room are dropped, and *lpcbNeeded reports only the bytes that were written.
    return TRUE;
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
    if (!lpcbNeeded || (!lphModule && cb)) return Fail(ERROR_INVALID_PARAMETER);
    auto process = ProcessFromHandle(hProcess, kReadModules);
    if (!process) return FALSE;
    std::vector<Module> modules;
    if (!ReadModules(*process, &modules)) return FALSE;
    // Copies as many base addresses as fit, and each base address serves as the module's handle.
    const size_t count = std::min<size_t>(cb / sizeof(HMODULE), modules.size());
    for (size_t i = 0; i < count; ++i) lphModule[i] = reinterpret_cast<HMODULE>(modules[i].base);
    *lpcbNeeded = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    // Unlike EnumProcesses, the needed size covers every module, so a caller can compare it with
    // cb and retry with a larger buffer.
    return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto process = ProcessFromHandle(hProcess, kReadModules);
    if (!process) return 0;
    std::vector<Module> modules;
    if (!ReadModules(*process, &modules)) return 0;
    // A null hModule selects the first module, which ReadModules makes the executable.
    const Module* found = hModule ? nullptr : &modules.front();
    for (const Module& m : modules)
        if (!found && reinterpret_cast<HMODULE>(m.base) == hModule) found = &m;
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string path = Utf8ToUtf16(found->path);
    // nSize counts WCHARs including the terminator; a 10-character path with nSize 5 copies 4,
    // puts the terminator at index 4 and returns 4.
    const size_t copied = std::min<size_t>(path.size(), nSize - 1);
    std::memcpy(lpFilename, path.data(), copied * sizeof(WCHAR));
    lpFilename[copied] = 0;
    return static_cast<DWORD>(copied);
}
