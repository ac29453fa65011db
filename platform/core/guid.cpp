// GUIDs in their RPC ("xxxxxxxx-xxxx-...", lower case, no braces) and OLE ("{XXXXXXXX-...}", upper
// case) text forms; new ones are random (version 4) from the kernel's generator.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/core.h"

namespace {

// Returns the digit's value, or -1 for anything else; a wide unit above the ASCII range fails
// every test.
int HexValue(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Parses exactly "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" from 36 units of text.
template <typename Ch>
bool ParseUuid(const Ch* s, GUID* out) {
    // Holds the 16 bytes in the order their hex pairs appear in the text.
    uint8_t bytes[16];
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        // Dashes sit at 8, 13, 18 and 23; each hex pair advances i by two, so i lands on exactly
        // these positions and b ends at 16 when i reaches 36.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
            ++i;
            continue;
        }
        int hi = HexValue(static_cast<unsigned>(s[i]));
        // A bad first digit already fails, so the second unit is not decoded.
        int lo = hi < 0 ? -1 : HexValue(static_cast<unsigned>(s[i + 1]));
        if (lo < 0) return false;
        bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // Each field is read big-endian from the text, so "00112233-4455-6677-..." gives Data1
    // 0x00112233, Data2 0x4455 and Data3 0x6677; Data4 keeps text order.
    out->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return true;
}

// Counts units up to max, so asking for one more than the wanted length tells an exact length from
// a longer string without scanning all of it.
template <typename Ch>
size_t Length(const Ch* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// Writes the 36 characters of the RPC form (no NUL).
template <typename Ch>
void WriteUuid(const GUID& g, Ch* out, bool upper) {
    // Callers choose the case: lower for the RPC form, upper inside braces.
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    uint8_t bytes[16] = {
        static_cast<uint8_t>(g.Data1 >> 24), static_cast<uint8_t>(g.Data1 >> 16), static_cast<uint8_t>(g.Data1 >> 8),
        static_cast<uint8_t>(g.Data1),       static_cast<uint8_t>(g.Data2 >> 8),  static_cast<uint8_t>(g.Data2),
        static_cast<uint8_t>(g.Data3 >> 8),  static_cast<uint8_t>(g.Data3),
    };
    std::memcpy(bytes + 8, g.Data4, 8);
    size_t o = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 digit groups, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = static_cast<Ch>(digits[bytes[i] >> 4]);
        out[o++] = static_cast<Ch>(digits[bytes[i] & 15]);
    }
}

template <typename Ch>
RPC_STATUS UuidFromText(const Ch* s, UUID* uuid) {
    // A null string is not an error: it yields the nil UUID.
    if (!uuid) return RPC_S_INVALID_ARG;
    if (!s) {
        *uuid = GUID_NULL;
        return RPC_S_OK;
    }
    // The string must end at exactly 36 units, so ParseUuid reads nothing past its NUL.
    if (Length(s, 37) != 36 || !ParseUuid(s, uuid)) return RPC_S_INVALID_STRING_UUID;
    return RPC_S_OK;
}

template <typename Ch>
RPC_STATUS UuidToText(const UUID* uuid, Ch** out) {
    if (!out) return RPC_S_INVALID_ARG;
    // 36 characters plus the NUL; the RpcStringFree functions release it with free.
    auto* s = static_cast<Ch*>(std::malloc(37 * sizeof(Ch)));
    if (!s) {
        *out = nullptr;
        return RPC_S_OUT_OF_MEMORY;
    }
    WriteUuid(uuid ? *uuid : GUID_NULL, s, false);
    s[36] = 0;
    *out = s;
    return RPC_S_OK;
}

// "{...}" of exactly 38 characters.
bool ParseBraced(LPCOLESTR s, GUID* out) {
    // Two braces around the 36-character form; a NUL must follow the closing brace.
    return Length(s, 39) == 38 && s[0] == u'{' && s[37] == u'}' && ParseUuid(s + 1, out);
}

}  // namespace

RPC_STATUS UuidCreate(UUID* Uuid) {
    if (!Uuid) return RPC_S_INVALID_ARG;
    uint8_t* p = reinterpret_cast<uint8_t*>(Uuid);
    size_t got = 0;
    // Loops because getrandom may return fewer bytes than asked, or fail with EINTR, which is
    // retried.
    while (got < sizeof(UUID)) {
        ssize_t n = getrandom(p + got, sizeof(UUID) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return RPC_S_UUID_NO_ADDRESS;
        }
        got += static_cast<size_t>(n);
    }
    // Overwrites the top four bits of Data3 and the top two of Data4[0]; the other 122 bits stay
    // random.
    Uuid->Data3 = static_cast<uint16_t>((Uuid->Data3 & 0x0FFF) | 0x4000);  // version 4: random
    Uuid->Data4[0] = static_cast<uint8_t>((Uuid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return RPC_S_OK;
}

RPC_STATUS UuidCreateNil(UUID* Uuid) {
    if (!Uuid) return RPC_S_INVALID_ARG;
    *Uuid = GUID_NULL;
    return RPC_S_OK;
}

RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) { return UuidFromText(StringUuid, Uuid); }

RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid) { return UuidFromText(StringUuid, Uuid); }

RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) { return UuidToText(Uuid, StringUuid); }

RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) { return UuidToText(Uuid, StringUuid); }

RPC_STATUS RpcStringFreeW(RPC_WSTR* String) {
    if (!String) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* String) {
    if (!String) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}

int UuidCompare(UUID* Uuid1, UUID* Uuid2, RPC_STATUS* Status) {
    if (Status) *Status = RPC_S_OK;
    const UUID& a = Uuid1 ? *Uuid1 : GUID_NULL;  // a null pointer stands for the nil UUID
    const UUID& b = Uuid2 ? *Uuid2 : GUID_NULL;
    // Fields compare as numbers in text order, so the result matches comparing the hex strings of
    // the same case: 00000001-... sorts before 00000002-....
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1 ? -1 : 1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2 ? -1 : 1;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3 ? -1 : 1;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i] ? -1 : 1;
    return 0;
}

int UuidIsNil(UUID* Uuid, RPC_STATUS* Status) {
    if (Status) *Status = RPC_S_OK;
    return !Uuid || *Uuid == GUID_NULL;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // Needs room for 38 characters plus the NUL; the return counts that NUL.
    if (!lpsz || cchMax < 39) return 0;
    lpsz[0] = u'{';
    WriteUuid(rguid, lpsz + 1, true);
    lpsz[37] = u'}';
    lpsz[38] = 0;
    return 39;
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    // Any failure of UuidCreate is reported as the random source being unavailable.
    return UuidCreate(pguid) == RPC_S_OK ? S_OK : HRESULT_FROM_WIN32(RPC_S_UUID_NO_ADDRESS);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // On a malformed string the output is still reset to the null CLSID.
    if (ParseBraced(lpsz, pclsid)) return S_OK;
    *pclsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    if (ParseBraced(lpsz, lpiid)) return S_OK;
    *lpiid = IID_NULL;
    return E_INVALIDARG;
}
