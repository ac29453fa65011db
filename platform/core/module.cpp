// Modules are dlopen handles (glibc's handle is the object's link map). The layer remembers every
// handle it gave out, so a stray HMODULE fails with an error instead of being dereferenced.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <mutex>
#include <string>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

std::mutex g_lock;
std::set<void*>& Known() {
    static auto* m = new std::set<void*>;
    return *m;
}

void* MainHandle() {
    static void* h = dlopen(nullptr, RTLD_NOW);
    return h;
}

HMODULE Remember(void* h) {
    std::lock_guard<std::mutex> g(g_lock);
    Known().insert(h);
    return static_cast<HMODULE>(h);
}

bool IsKnown(HMODULE h) {
    if (h == MainHandle()) return true;
    std::lock_guard<std::mutex> g(g_lock);
    return Known().count(h) != 0;
}

// The object's path as the loader recorded it ("" for the executable).
std::string LoaderPath(HMODULE h) {
    struct link_map* lm = nullptr;
    if (h == MainHandle() || dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) return std::string();
    return lm->l_name;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Takes a reference to an already loaded object by name (a path or a soname), or null.
void* OpenLoaded(const char* name, int extra) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD | extra); }

}  // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = hl::Utf16ToUtf8(lpLibFileName);
    void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW);
    if (!h) {
        // A file that is there but cannot be loaded is not a module, as a non-PE file is not one.
        bool present = path.find('/') != std::string::npos && access(path.c_str(), F_OK) == 0;
        SetLastError(present ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return Remember(h);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule || !IsKnown(hLibModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (hLibModule == MainHandle()) return TRUE;
    std::string path = LoaderPath(hLibModule);
    dlclose(hLibModule);
    // Once the object is really gone its handle is forgotten, so later uses fail cleanly.
    void* still = path.empty() ? nullptr : OpenLoaded(path.c_str(), 0);
    if (still) {
        dlclose(still);
    } else {
        std::lock_guard<std::mutex> g(g_lock);
        Known().erase(hLibModule);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* h = hModule ? static_cast<void*>(hModule) : MainHandle();
    if (!IsKnown(static_cast<HMODULE>(h))) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Ordinals (a pointer value below 0x10000) have no counterpart in ELF.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(h, lpProcName);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName) return Remember(MainHandle());
    std::string name = hl::Utf16ToUtf8(lpModuleName);
    void* h = name.empty() ? nullptr : OpenLoaded(name.c_str(), 0);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(h);  // GetModuleHandleW takes no reference
    return Remember(h);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (phModule) *phModule = nullptr;
    if (!phModule || (dwFlags & ~known) ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    bool main = false;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        struct link_map* lm = nullptr;
        if (!dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        main = lm == MainHandle() || !lm->l_name || !*lm->l_name;
        if (!main) name = lm->l_name;
    } else if (!lpModuleName) {
        main = true;
    } else {
        name = hl::Utf16ToUtf8(lpModuleName);
    }
    if (main) {
        *phModule = Remember(MainHandle());
        return TRUE;
    }
    int extra = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0;
    void* h = name.empty() ? nullptr : OpenLoaded(name.c_str(), extra);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // A pinned object never unloads, so the reference taken to pin it is not the caller's either.
    if (dwFlags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)) dlclose(h);
    *phModule = Remember(h);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (hModule && !IsKnown(hModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = hModule ? LoaderPath(hModule) : std::string();
    if (path.empty()) {
        path = ExecutablePath();
    } else if (path[0] != '/') {
        char* full = realpath(path.c_str(), nullptr);
        if (full) {
            path = full;
            std::free(full);
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string wide = hl::Utf8ToUtf16(path);
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() + 1 > nSize) {
        std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(wide.size());
}
