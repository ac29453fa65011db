// BSTRs: a 4-byte byte count in front of the characters, which the pointer addresses, and a NUL
// after them, so a BSTR is also a C string yet may hold NULs of its own. And the task allocator.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "com/large_blocks.h"
#include "win32/com.h"

namespace {

using hl::com::BlockAlloc;
using hl::com::BlockFree;
using hl::com::BlockRealloc;

constexpr size_t kPrefix = sizeof(uint32_t);
// The terminator is a whole WCHAR even after an odd byte count, so the string always ends in one.
constexpr size_t kTerminator = 3;
constexpr uint32_t kMaxBytes = 0xFFFFFFFFu - kPrefix - kTerminator;

BSTR AllocBytes(const void* source, uint64_t bytes) {
    if (bytes > kMaxBytes) return nullptr;
    const size_t size = kPrefix + bytes + kTerminator;
    // Without a source the characters are zeros, which fresh pages are already: a long string that
    // is filled later is touched once, by its filling.
    auto* block = static_cast<unsigned char*>(BlockAlloc(size, !source));
    if (!block) return nullptr;
    const uint32_t count = static_cast<uint32_t>(bytes);
    memcpy(block, &count, kPrefix);
    if (source) {
        memcpy(block + kPrefix, source, bytes);
        memset(block + kPrefix + bytes, 0, kTerminator);
    }
    return reinterpret_cast<BSTR>(block + kPrefix);
}

uint32_t ByteCount(BSTR b) {
    uint32_t count;
    memcpy(&count, reinterpret_cast<const unsigned char*>(b) - kPrefix, kPrefix);
    return count;
}

size_t Length(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) { return psz ? AllocBytes(psz, Length(psz) * sizeof(OLECHAR)) : nullptr; }

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return AllocBytes(strIn, static_cast<uint64_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // Without psz the block itself is resized, its characters kept: cutting a long string short
    // copies nothing.
    if (!psz && *pbstr) {
        const uint64_t bytes = static_cast<uint64_t>(len) * sizeof(OLECHAR);
        if (bytes > kMaxBytes) return FALSE;
        const uint32_t before = ByteCount(*pbstr);
        size_t fresh = 0;
        auto* block = static_cast<unsigned char*>(
            BlockRealloc(reinterpret_cast<unsigned char*>(*pbstr) - kPrefix, kPrefix + bytes + kTerminator, &fresh));
        if (!block) return FALSE;
        const uint32_t count = static_cast<uint32_t>(bytes);
        memcpy(block, &count, kPrefix);
        // The grown part reads as zeros; fresh pages already do, and are left untouched, so a
        // string grown far ahead of its filling holds no memory for the part not yet filled.
        const size_t zeroEnd = std::min<size_t>(kPrefix + count, std::max(fresh, kPrefix + before));
        if (zeroEnd > kPrefix + before) memset(block + kPrefix + before, 0, zeroEnd - kPrefix - before);
        memset(block + kPrefix + bytes, 0, kTerminator);
        *pbstr = reinterpret_cast<BSTR>(block + kPrefix);
        return TRUE;
    }
    // The new string is built before the old one goes, so psz may point into *pbstr. Without psz
    // the old characters are kept, as far as they reach.
    BSTR fresh = AllocBytes(nullptr, static_cast<uint64_t>(len) * sizeof(OLECHAR));
    if (!fresh) return FALSE;
    const OLECHAR* from = psz ? psz : *pbstr;
    const UINT available = psz ? len : SysStringLen(*pbstr);
    if (from) memcpy(fresh, from, (len < available ? len : available) * sizeof(OLECHAR));
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!psz) return SysReAllocStringLen(pbstr, u"", 0);
    const size_t n = Length(psz);
    if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) BlockFree(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? ByteCount(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? ByteCount(bstr) : 0; }

LPVOID CoTaskMemAlloc(SIZE_T cb) { return BlockAlloc(cb, false); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv && cb == 0) {
        BlockFree(pv);
        return nullptr;
    }
    return BlockRealloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { BlockFree(pv); }
