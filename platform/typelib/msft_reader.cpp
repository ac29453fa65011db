/*
 * Parses an MSFT type library image into TypeLibraryData. Read checks the header, reads the
 * per-type offset array and the segment directory that follows it, notes which segments lie wholly
 * inside the data, then fills library and type-info fields through those segments. Guid, Name and
 * String find entries by offset within their segment, treat a negative offset as absent, and fail
 * when an entry would run past its segment. Cursor only reads, and each offset given to it has
 * first been checked with Has.
 */
#include "msft_reader.h"

#include <cstring>

#include "hl/strings.h"

namespace hl {

namespace {

constexpr uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr size_t kHeaderSize = 0x54;
constexpr size_t kSegmentCount = 15;
constexpr size_t kTypeInfoSize = 0x64;
constexpr uint32_t kHelpDllFlag = 0x100;

enum Segment { kTypeInfoTab = 0, kGuidTab = 5, kNameTab = 7, kStringTab = 8 };

class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // The bound is written as len <= m_size - offset after offset <= m_size, so the sum is never
    // formed and cannot wrap.
    bool Has(uint64_t offset, uint64_t len) const { return offset <= m_size && len <= m_size - offset; }
    int32_t I32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, m_data + offset, 4);
        return static_cast<int32_t>(v);
    }
    uint16_t U16(uint64_t offset) const {
        uint16_t v;
        std::memcpy(&v, m_data + offset, 2);
        return v;
    }
    const uint8_t* At(uint64_t offset) const { return m_data + offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

struct SegmentRange {
    uint64_t offset = 0, length = 0;
    bool present = false;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_in(data, size) {}

    HRESULT Read(TypeLibraryData* out) {
        if (!m_in.Has(0, kHeaderSize) || static_cast<uint32_t>(m_in.I32(0)) != kMagic) return TYPE_E_CANTLOADLIBRARY;
        int32_t posGuid = m_in.I32(0x08), lcid2 = m_in.I32(0x10), varflags = m_in.I32(0x14);
        int32_t version = m_in.I32(0x18), flags = m_in.I32(0x1c), typeCount = m_in.I32(0x20);
        int32_t helpString = m_in.I32(0x24), helpContext = m_in.I32(0x2c), nameOffset = m_in.I32(0x38);
        int32_t helpFile = m_in.I32(0x3c);
        if (typeCount < 0 || typeCount > 0xFFFF) return TYPE_E_INVDATAREAD;

        // After the header comes a 4-byte field when the help-DLL flag is set, then one 4-byte
        // offset per type info, then 15 descriptors of 16 bytes. For example, 3 types without the
        // flag put the directory at 0x54 + 12 = 0x60.
        uint64_t at = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
        uint64_t typeOffsets = at;
        at += uint64_t(typeCount) * 4;
        // This check also covers the type-offset array, since that array lies below at.
        if (!m_in.Has(at, kSegmentCount * 16)) return TYPE_E_INVDATAREAD;
        for (size_t i = 0; i < kSegmentCount; ++i) {
            int32_t off = m_in.I32(at + i * 16), len = m_in.I32(at + i * 16 + 4);
            // A negative offset or a non-positive length marks an unused segment. A used segment
            // that reaches past the data rejects the whole file.
            if (off < 0 || len <= 0) continue;
            if (!m_in.Has(uint64_t(off), uint64_t(len))) return TYPE_E_INVDATAREAD;
            m_seg[i] = SegmentRange{uint64_t(off), uint64_t(len), true};
        }

        if (!Guid(posGuid, &out->libid) || !Name(nameOffset, &out->name)) return TYPE_E_INVDATAREAD;
        if (!String(helpString, &out->docString) || !String(helpFile, &out->helpFile)) return TYPE_E_INVDATAREAD;
        out->lcid = static_cast<LCID>(lcid2);
        out->syskind = static_cast<SYSKIND>(varflags & 0x0F);
        out->majorVersion = static_cast<WORD>(version & 0xFFFF);
        // The version word holds the major in its low 16 bits and the minor in its high 16, so
        // 0x00030002 reads as 2.3.
        out->minorVersion = static_cast<WORD>((uint32_t(version) >> 16) & 0xFFFF);
        out->flags = static_cast<WORD>(flags);
        out->helpContext = static_cast<DWORD>(helpContext);

        out->types.clear();
        for (int32_t i = 0; i < typeCount; ++i) {
            TypeInfoData t;
            // Each offset is relative to the type-info segment and must leave room for a whole
            // 0x64-byte record inside it.
            HRESULT hr = TypeInfo(m_in.I32(typeOffsets + uint64_t(i) * 4), &t);
            if (FAILED(hr)) return hr;
            out->types.push_back(std::move(t));
        }
        return S_OK;
    }

private:
    HRESULT TypeInfo(int32_t offset, TypeInfoData* t) {
        const SegmentRange& s = m_seg[kTypeInfoTab];
        if (!s.present || offset < 0 || uint64_t(offset) + kTypeInfoSize > s.length) return TYPE_E_INVDATAREAD;
        uint64_t b = s.offset + uint64_t(offset);
        int32_t kind = m_in.I32(b + 0x00), elements = m_in.I32(b + 0x18), posGuid = m_in.I32(b + 0x2c);
        int32_t flags = m_in.I32(b + 0x30), name = m_in.I32(b + 0x34), version = m_in.I32(b + 0x38);
        int32_t doc = m_in.I32(b + 0x3c), helpContext = m_in.I32(b + 0x44);
        // Only the low four bits of the kind word hold the kind.
        if ((kind & 0x0F) >= TKIND_MAX) return TYPE_E_INVDATAREAD;
        t->kind = static_cast<TYPEKIND>(kind & 0x0F);
        t->flags = static_cast<WORD>(flags);
        // The element word counts functions in its low half and variables in its high half.
        t->funcs = static_cast<WORD>(elements & 0xFFFF);
        t->vars = static_cast<WORD>((uint32_t(elements) >> 16) & 0xFFFF);
        t->implTypes = m_in.U16(b + 0x4c);
        t->vtableSize = m_in.U16(b + 0x4e);
        t->majorVersion = static_cast<WORD>(version & 0xFFFF);
        t->minorVersion = static_cast<WORD>((uint32_t(version) >> 16) & 0xFFFF);
        t->helpContext = static_cast<DWORD>(helpContext);
        // A negative guid offset leaves t->guid at GUID_NULL.
        if (posGuid >= 0 && !Guid(posGuid, &t->guid)) return TYPE_E_INVDATAREAD;
        if (!Name(name, &t->name) || !String(doc, &t->docString)) return TYPE_E_INVDATAREAD;
        return S_OK;
    }

    bool Guid(int32_t offset, GUID* g) {
        const SegmentRange& s = m_seg[kGuidTab];
        if (offset < 0) return true;
        if (!s.present || uint64_t(offset) + sizeof(GUID) > s.length) return false;
        std::memcpy(g, m_in.At(s.offset + uint64_t(offset)), sizeof(GUID));
        return true;
    }

    // A name entry: hreftype, next hash, length in the low byte, then the characters.
    bool Name(int32_t offset, std::u16string* out) {
        const SegmentRange& s = m_seg[kNameTab];
        if (offset < 0) return true;
        if (!s.present || uint64_t(offset) + 12 > s.length) return false;
        uint64_t b = s.offset + uint64_t(offset);
        // Only the low byte is the length, so a name is at most 255 bytes. Names, like strings,
        // are converted from UTF-8.
        uint32_t len = static_cast<uint32_t>(m_in.I32(b + 8)) & 0xFF;
        if (uint64_t(offset) + 12 + len > s.length) return false;
        *out = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(m_in.At(b + 12)), len));
        return true;
    }

    // A string entry: a 16-bit length, then the characters. -1 means no string.
    bool String(int32_t offset, std::u16string* out) {
        const SegmentRange& s = m_seg[kStringTab];
        if (offset < 0) return true;
        if (!s.present || uint64_t(offset) + 2 > s.length) return false;
        uint64_t b = s.offset + uint64_t(offset);
        // The entry takes 2 + len bytes, so len may be at most 65535.
        uint32_t len = m_in.U16(b);
        if (uint64_t(offset) + 2 + len > s.length) return false;
        *out = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(m_in.At(b + 2)), len));
        return true;
    }

    Cursor m_in;
    SegmentRange m_seg[kSegmentCount];
};

}  // namespace

HRESULT ReadMsftTypeLibrary(const uint8_t* data, size_t size, TypeLibraryData* out) {
    if (!data) return TYPE_E_CANTLOADLIBRARY;
    return Reader(data, size).Read(out);
}

}  // namespace hl
