/*
 * Loads type libraries from files and through the registry. A readable path is read whole: data
 * that starts with the MSFT magic is parsed directly, and any other readable file is treated as a
 * module whose TYPELIB resource 1 is parsed. A path that cannot be read but ends in a backslash
 * and digits names that resource of the module in front of it. Registry lookups take the newest
 * matching minor version, try the locale, then its primary language, then locale 0, each with
 * win64 before win32, and pass the path found to LoadTypeLibEx.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "activation/classes_registry_read.h"
#include "hl/strings.h"
#include "win32/format.h"
#include "type_library.h"
#include "win32/registry.h"
#include "win32/resources.h"

namespace {

// Files above 64 MiB are refused instead of being read into memory.
constexpr off_t kMaxFileSize = 64 << 20;

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read that returns 0 before the fstat size is reached, as when the file shrinks
        // meanwhile, fails the whole load.
        while (ok && got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n <= 0) ok = false;
            else got += static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

HRESULT LoadFromModuleResource(const std::string& path, uint32_t id, hl::TypeLibraryData* data) {
    const void* bytes;
    DWORD size;
    if (hl::ReadFileResource(path.c_str(), "TYPELIB", id, &bytes, &size) != ERROR_SUCCESS)
        return TYPE_E_CANTLOADLIBRARY;
    return hl::ReadMsftTypeLibrary(static_cast<const uint8_t*>(bytes), size, data);
}

// "module\N" names resource TYPELIB N of the module, as on Windows.
bool SplitResourceSuffix(const std::string& path, std::string* module, uint32_t* id) {
    size_t slash = path.rfind('\\');
    // At most five digits may follow the backslash, which keeps the id below 100000 so v cannot
    // overflow. "lib.dll\3" gives module "lib.dll" and id 3, while a trailing backslash or any
    // non-digit refuses the split.
    if (slash == std::string::npos || slash + 1 >= path.size() || path.size() - slash > 6) return false;
    uint32_t v = 0;
    for (size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
        v = v * 10 + uint32_t(path[i] - '0');
    }
    *module = path.substr(0, slash);
    *id = v;
    return true;
}

HRESULT LoadData(const std::string& path, hl::TypeLibraryData* data) {
    std::vector<uint8_t> bytes;
    // A readable file never reaches the suffix split; only a path that cannot be opened as a file
    // is retried as module plus resource number.
    if (ReadWholeFile(path, &bytes)) {
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MSFT", 4) == 0)
            return hl::ReadMsftTypeLibrary(bytes.data(), bytes.size(), data);
        return LoadFromModuleResource(path, 1, data);
    }
    std::string module;
    uint32_t id;
    if (SplitResourceSuffix(path, &module, &id)) return LoadFromModuleResource(module, id, data);
    return TYPE_E_CANTLOADLIBRARY;
}

std::u16string HexNumber(unsigned v) { return hl::Utf8ToUtf16(hl::FormatA("%x", v)); }

// Sub-key names of an open key.
std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    return names;
}

bool ParseVersion(const std::u16string& s, unsigned* major, unsigned* minor) {
    std::string t = hl::Utf16ToUtf8(s);
    char* end;
    // Version sub-keys are parsed as hexadecimal "major.minor", the form registration writes, so
    // "a.10" gives major 10 and minor 16. Trailing text or a part above 0xFFFF makes the key be
    // skipped.
    unsigned long a = strtoul(t.c_str(), &end, 16);
    if (end == t.c_str() || *end != '.') return false;
    const char* m = end + 1;
    unsigned long b = strtoul(m, &end, 16);
    if (end == m || *end != 0 || a > 0xFFFF || b > 0xFFFF) return false;
    *major = static_cast<unsigned>(a);
    *minor = static_cast<unsigned>(b);
    return true;
}

// The registered path of the library, or TYPE_E_LIBNOTREGISTERED.
HRESULT RegisteredPath(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid, std::u16string* path) {
    HKEY lib;
    std::u16string base = u"TypeLib\\" + hl::GuidText(guid);
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &lib) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    std::u16string best;
    unsigned bestMinor = 0;
    for (const std::u16string& v : SubKeys(lib)) {
        unsigned major, minor;
        // The major must match exactly and the minor must be at least the one asked for. Of those,
        // the highest minor wins, so asking for 2.0 finds 2.3 when that is registered.
        if (!ParseVersion(v, &major, &minor) || major != wMaj || minor < wMin) continue;
        if (best.empty() || minor > bestMinor) {
            best = v;
            bestMinor = minor;
        }
    }
    RegCloseKey(lib);
    if (best.empty()) return TYPE_E_LIBNOTREGISTERED;
    // For lcid 0x409 the keys tried are 409, then 9, then 0.
    LCID candidates[] = {lcid, static_cast<LCID>(lcid & 0x3FF), 0};
    for (LCID c : candidates) {
        for (const char16_t* platform : {u"win64", u"win32"}) {
            std::u16string sub = base + u"\\" + best + u"\\" + HexNumber(c) + u"\\" + platform;
            HKEY key;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
            WCHAR buf[4096];
            // One character is held back so that the terminator can always be written after the
            // returned data.
            DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
            LSTATUS rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
            RegCloseKey(key);
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
            buf[size / sizeof(WCHAR)] = 0;
            *path = buf;
            return S_OK;
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!szFile || !*szFile) return E_INVALIDARG;
    hl::TypeLibraryData data;
    HRESULT hr = LoadData(hl::Utf16ToUtf8(szFile), &data);
    if (FAILED(hr)) return hr;
    ITypeLib* lib = hl::CreateTypeLibrary(std::move(data));
    if (!lib) return E_OUTOFMEMORY;
    // Only REGKIND_REGISTER writes to the registry here. If that fails, the new library is
    // released and *pptlib stays null.
    if (regkind == REGKIND_REGISTER) {
        hr = RegisterTypeLib(lib, szFile, nullptr);
        if (FAILED(hr)) {
            lib->Release();
            return hr;
        }
    }
    *pptlib = lib;
    return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName) {
    if (!lpbstrPathName) return E_INVALIDARG;
    *lpbstrPathName = nullptr;
    std::u16string path;
    HRESULT hr = RegisteredPath(guid, wMaj, wMin, lcid, &path);
    if (FAILED(hr)) return hr;
    *lpbstrPathName = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    std::u16string path;
    HRESULT hr = RegisteredPath(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (FAILED(hr)) return hr;
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, pptlib);
}
