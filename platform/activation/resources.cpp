// Module resources live in an ELF section of the module's file (".hlrsrc"), the counterpart of an
// image's .rsrc: it is read from the file that the module was loaded from, once per file version,
// and kept for the life of the process so that LockResource pointers stay valid after unload too.
#include "win32/resources.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hl/strings.h"

namespace {

constexpr char kSectionName[] = ".hlrsrc";
// Each directory entry holds a type name of up to 16 bytes, then a little-endian id, offset and
// size at bytes 16, 20 and 24.
constexpr size_t kEntrySize = 32;
// 64 MiB; caps both the section-name table and the resource section read into memory.
constexpr size_t kMaxSectionSize = 64u << 20;

struct ResourceEntry {
    std::string type;
    uint32_t id;
    // Points into the owning SectionImage's bytes, which are never freed.
    const uint8_t* data;
    DWORD size;
};

struct SectionImage {
    std::vector<uint8_t> bytes;
    std::deque<ResourceEntry> entries;  // stable addresses: an HRSRC points at one
};

std::mutex g_lock;
// Keyed by path, device, inode and modification time, so a rebuilt module is read anew.
std::map<std::string, std::unique_ptr<SectionImage>>& Images() {
    static auto* images = new std::map<std::string, std::unique_ptr<SectionImage>>;
    return *images;
}

// pread may return fewer bytes than asked, so it loops. End of file or an error (n <= 0) fails the
// whole read.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, static_cast<off_t>(offset));
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the section bytes; false when the file is no ELF image or has no such section.
bool ReadSection(int fd, std::vector<uint8_t>* out) {
    Elf64_Ehdr eh;
    // Only 64-bit ELF with the standard section-header size and at least one section is read. A
    // zero section count, as extended numbering uses, is refused.
    if (!ReadAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!ReadAt(fd, eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr))) return false;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    if (names.sh_size > kMaxSectionSize) return false;
    // One extra zero byte makes sure strcmp stops even if the last name lacks a terminator.
    std::vector<char> strtab(names.sh_size + 1, '\0');
    if (!ReadAt(fd, names.sh_offset, strtab.data(), names.sh_size)) return false;
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= names.sh_size || std::strcmp(&strtab[s.sh_name], kSectionName) != 0) continue;
        // The first section with the name decides; a SHT_NOBITS section has no bytes in the file.
        if (s.sh_type == SHT_NOBITS || s.sh_size > kMaxSectionSize) return false;
        out->resize(s.sh_size);
        return ReadAt(fd, s.sh_offset, out->data(), s.sh_size);
    }
    return false;
}

// Assembles a little-endian 32-bit value byte by byte, independent of host byte order and
// alignment.
uint32_t LoadLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Parses the directory; entries that point outside the section are left out.
void ParseDirectory(SectionImage* image) {
    const std::vector<uint8_t>& b = image->bytes;
    // The section starts with a four-byte magic and a little-endian entry count.
    if (b.size() < 8 || std::memcmp(b.data(), "HLRS", 4) != 0) return;
    uint32_t count = LoadLe32(&b[4]);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = 8 + i * kEntrySize;
        // A count larger than the section can hold stops at the last whole entry: a 72-byte
        // section is 8 + 2 × 32, so it holds two entries at most.
        if (at + kEntrySize > b.size()) break;
        const uint8_t* e = &b[at];
        uint32_t offset = LoadLe32(e + 20), size = LoadLe32(e + 24);
        // Summed in 64 bits so offset + size cannot wrap.
        if (uint64_t(offset) + size > b.size()) continue;
        ResourceEntry r;
        // The type field need not be zero-terminated; strnlen stops at 16 bytes.
        r.type.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 16));
        r.id = LoadLe32(e + 16);
        r.data = b.data() + offset;
        r.size = size;
        image->entries.push_back(r);
    }
}

// The image of the file at path, or null with the Win32 error.
SectionImage* ImageOf(const std::string& path, DWORD* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        *error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return nullptr;
    }
    // A rebuilt file changes its inode or modification time, so it gets a new key and is read
    // anew; the old image stays cached.
    std::string key = path + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                      std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    // The lookup and the first read happen under one lock, so concurrent first lookups of one file
    // read it only once.
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Images().find(key);
    if (it == Images().end()) {
        auto image = std::make_unique<SectionImage>();
        // A file with no section or directory is cached too, with no entries, so later lookups
        // fail without reading it again until it changes.
        if (ReadSection(fd, &image->bytes)) ParseDirectory(image.get());
        it = Images().emplace(key, std::move(image)).first;
    }
    close(fd);
    if (it->second->entries.empty()) {
        *error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return nullptr;
    }
    return it->second.get();
}

// "REGISTRY" stays as it is; MAKEINTRESOURCE(6) becomes "#6".
std::string TypeKey(LPCWSTR type) {
    if (IS_INTRESOURCE(type)) return "#" + std::to_string(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type)));
    return hl::Utf16ToUtf8(type);
}

// A number for MAKEINTRESOURCE names and "#<n>" strings; false for other names, which no module
// of this system uses.
bool NameId(LPCWSTR name, uint32_t* id) {
    if (IS_INTRESOURCE(name)) {
        *id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    // "#" alone fails, and a number above 0xFFFF fails, so "#70000" is refused while "#101" gives
    // 101.
    if (name[0] != u'#' || name[1] == 0) return false;
    uint64_t v = 0;
    for (const char16_t* p = name + 1; *p; ++p) {
        if (*p < u'0' || *p > u'9') return false;
        v = v * 10 + (*p - u'0');
        if (v > 0xFFFF) return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
}

const ResourceEntry* Find(SectionImage* image, const std::string& type, uint32_t id, DWORD* error) {
    bool typeSeen = false;
    for (const ResourceEntry& e : image->entries) {
        // Types compare case-insensitively, so "registry" finds "REGISTRY"; ids compare exactly.
        if (strcasecmp(e.type.c_str(), type.c_str()) != 0) continue;
        typeSeen = true;
        if (e.id == id) return &e;
    }
    *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

std::string ModulePath(HMODULE module) {
    std::u16string buf(4096, u'\0');
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    // A result that fills the 4096-character buffer may be truncated, so it is treated as a
    // failure.
    if (n == 0 || n >= buf.size()) return std::string();
    buf.resize(n);
    return hl::Utf16ToUtf8(buf);
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = ModulePath(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    uint32_t id;
    DWORD error = ERROR_RESOURCE_NAME_NOT_FOUND;
    SectionImage* image = ImageOf(path, &error);
    // A name in neither numeric form gets ERROR_RESOURCE_NAME_NOT_FOUND once the module has
    // resources; without them, the ImageOf error is reported.
    if (!image || !NameId(lpName, &id)) {
        SetLastError(image ? ERROR_RESOURCE_NAME_NOT_FOUND : error);
        return nullptr;
    }
    const ResourceEntry* e = Find(image, TypeKey(lpType), id, &error);
    if (!e) {
        SetLastError(error);
        return nullptr;
    }
    // The handle is the entry's address in the deque, which stays valid for the rest of the
    // process.
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The resource handle is the data pointer itself, and LockResource returns it unchanged.
    return const_cast<uint8_t*>(reinterpret_cast<const ResourceEntry*>(hResInfo)->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const ResourceEntry*>(hResInfo)->size;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Each string is one entry of type RT_STRING whose id is uID and whose bytes are the UTF-16
    // text.
    HRSRC r = FindResourceW(hInstance, MAKEINTRESOURCEW(uID), RT_STRING);
    if (!r) {
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        return 0;
    }
    const auto* e = reinterpret_cast<const ResourceEntry*>(r);
    int len = static_cast<int>(e->size / sizeof(WCHAR));
    const auto* text = reinterpret_cast<const WCHAR*>(e->data);
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return len;
    }
    // Truncates to leave room for the terminator: 15 characters copied into a 5-character buffer
    // give 4 characters and a return of 4.
    int n = len < cchBufferMax - 1 ? len : cchBufferMax - 1;
    std::memcpy(lpBuffer, text, n * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return n;
}

namespace hl {

// Reads straight from a file path; the type string is matched as given, with no #-number
// conversion.
DWORD ReadFileResource(const char* path, const char* type, uint32_t id, const void** data, DWORD* size) {
    DWORD error = ERROR_SUCCESS;
    SectionImage* image = ImageOf(path, &error);
    if (!image) return error;
    const ResourceEntry* e = Find(image, type, id, &error);
    if (!e) return error;
    *data = e->data;
    *size = e->size;
    return ERROR_SUCCESS;
}

}  // namespace hl
