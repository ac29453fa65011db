// The environment with the original's rules: names compare without regard to case (an existing
// variable keeps its spelling), "%NAME%" references expand, and the sizes are counted in WCHARs.
#include "hl/environment.h"

#include <cstdlib>
#include <cstring>

#include "hl/strings.h"
#include "win32/core.h"

extern char** environ;

namespace hl {

std::mutex& EnvironmentLock() {
    static auto* lock = new std::mutex;  // never destroyed: used until the very end of the process
    return *lock;
}

std::optional<std::string> GetEnv(const char* name) {
    std::lock_guard<std::mutex> g(EnvironmentLock());
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace hl

namespace {

bool SameNameIgnoringCase(const char* entry, size_t entryLen, const std::string& name) {
    if (entryLen != name.size()) return false;
    for (size_t i = 0; i < entryLen; ++i) {
        unsigned char a = static_cast<unsigned char>(entry[i]), b = static_cast<unsigned char>(name[i]);
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// The spelling under which `name` is set: the exact one when it exists, else the first that
// matches without regard to case. Caller holds the environment lock.
std::optional<std::string> ExistingName(const std::string& name) {
    if (std::getenv(name.c_str())) return name;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq && SameNameIgnoringCase(*e, static_cast<size_t>(eq - *e), name)) return std::string(*e, static_cast<size_t>(eq - *e));
    }
    return std::nullopt;
}

// Caller holds the environment lock.
std::optional<std::u16string> Lookup(const std::u16string& name) {
    if (name.empty() || name.find(u'=') != std::u16string::npos) return std::nullopt;
    std::optional<std::string> spelling = ExistingName(hl::Utf16ToUtf8(name));
    if (!spelling) return std::nullopt;
    return hl::Utf8ToUtf16(std::getenv(spelling->c_str()));
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    std::optional<std::u16string> value;
    if (lpName) {
        std::lock_guard<std::mutex> g(hl::EnvironmentLock());
        value = Lookup(lpName);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (!lpBuffer || value->size() + 1 > nSize) return static_cast<DWORD>(value->size() + 1);
    std::memcpy(lpBuffer, value->c_str(), (value->size() + 1) * sizeof(WCHAR));
    if (value->empty()) SetLastError(ERROR_SUCCESS);  // 0 is also the failure value: tell them apart
    return static_cast<DWORD>(value->size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    if (!lpName || !*lpName || std::u16string_view(lpName).find(u'=') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = hl::Utf16ToUtf8(lpName);
    std::lock_guard<std::mutex> g(hl::EnvironmentLock());
    std::optional<std::string> existing = ExistingName(name);
    if (!lpValue) {
        if (!existing) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return FALSE;
        }
        unsetenv(existing->c_str());
        return TRUE;
    }
    if (setenv(existing ? existing->c_str() : name.c_str(), hl::Utf16ToUtf8(lpValue).c_str(), 1) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view src(lpSrc);
    std::u16string out;
    {
        std::lock_guard<std::mutex> g(hl::EnvironmentLock());
        size_t i = 0;
        while (i < src.size()) {
            size_t open = src.find(u'%', i);
            if (open == std::u16string_view::npos) {
                out.append(src.substr(i));
                break;
            }
            out.append(src.substr(i, open - i));
            size_t close = src.find(u'%', open + 1);
            if (close == std::u16string_view::npos) {  // a lone '%' stays as it is
                out.append(src.substr(open));
                break;
            }
            std::optional<std::u16string> value = Lookup(std::u16string(src.substr(open + 1, close - open - 1)));
            if (value) {
                out += *value;
                i = close + 1;
            } else {
                // Unknown: the text up to the second '%' stays, and that '%' may open the next reference.
                out.append(src.substr(open, close - open));
                i = close;
            }
        }
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= needed) std::memcpy(lpDst, out.c_str(), needed * sizeof(WCHAR));
    return needed;
}
