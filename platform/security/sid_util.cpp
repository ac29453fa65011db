/*
 * Keeps SIDs as byte vectors in Windows' layout: a revision byte, the sub-authority count, a
 * six-byte big-endian authority, then 32-bit sub-authorities in native byte order. MakeSid builds
 * that layout, and SidIsValid vets the two header bytes that SidLength and the readers then rely
 * on. ParseSidText and SidToText convert to and from text, drawing on the SDDL alias table. It
 * also hands out the fixed well-known SIDs and maps Unix uids and gids to and from SIDs under
 * authority 22.
 */
#include "security/sid_util.h"

#include <cstring>

namespace hl::sec {

namespace {

// Two alias letters plus the terminator.
struct Alias {
    char16_t name[3];
    SidBytes sid;
};

// The SDDL aliases that need no domain.
const std::vector<Alias>& Aliases() {
    // Searched by name in ParseSidText and by SID in SidAlias. Built once and never destroyed.
    static const auto* table = new std::vector<Alias>{
        {u"SY", MakeSid(5, {18})},        {u"BA", MakeSid(5, {32, 544})},   {u"BU", MakeSid(5, {32, 545})},
        {u"BG", MakeSid(5, {32, 546})},   {u"PU", MakeSid(5, {32, 547})},   {u"AO", MakeSid(5, {32, 548})},
        {u"SO", MakeSid(5, {32, 549})},   {u"PO", MakeSid(5, {32, 550})},   {u"BO", MakeSid(5, {32, 551})},
        {u"RE", MakeSid(5, {32, 552})},   {u"RU", MakeSid(5, {32, 554})},   {u"RD", MakeSid(5, {32, 555})},
        {u"NO", MakeSid(5, {32, 556})},   {u"MU", MakeSid(5, {32, 558})},   {u"LU", MakeSid(5, {32, 559})},
        {u"IS", MakeSid(5, {32, 568})},   {u"CY", MakeSid(5, {32, 569})},   {u"ER", MakeSid(5, {32, 573})},
        {u"WD", MakeSid(1, {0})},         {u"CO", MakeSid(3, {0})},         {u"CG", MakeSid(3, {1})},
        {u"OW", MakeSid(3, {4})},         {u"NU", MakeSid(5, {2})},         {u"IU", MakeSid(5, {4})},
        {u"SU", MakeSid(5, {6})},         {u"AN", MakeSid(5, {7})},         {u"ED", MakeSid(5, {9})},
        {u"PS", MakeSid(5, {10})},        {u"AU", MakeSid(5, {11})},        {u"RC", MakeSid(5, {12})},
        {u"LS", MakeSid(5, {19})},        {u"NS", MakeSid(5, {20})},        {u"LW", MakeSid(16, {0x1000})},
        {u"ME", MakeSid(16, {0x2000})},   {u"MP", MakeSid(16, {0x2100})},   {u"HI", MakeSid(16, {0x3000})},
        {u"SI", MakeSid(16, {0x4000})},
    };
    return *table;
}

}  // namespace

// Leading zeros are allowed and a sign is not, so 0x1F gives 31. A bare 0x has only two
// characters, so it is read as decimal and fails at the x. Because v never exceeds limit before
// the next multiply, the limits passed in this code (at most 48 bits) keep v * 16 + 15 from
// wrapping.
bool ParseNumberText(std::u16string_view s, uint64_t limit, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        i = 2;
    }
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return false;
        v = v * base + d;
        if (v > limit) return false;
    }
    *out = v;
    return true;
}

// MakeSid(5, {32, 544}) gives 16 bytes: 01 02 00 00 00 00 00 05, then 32 and 544 as four bytes
// each.
SidBytes MakeSid(uint64_t authority, std::initializer_list<DWORD> subAuthorities) {
    SidBytes b(8 + 4 * subAuthorities.size());
    b[0] = SID_REVISION;
    b[1] = static_cast<BYTE>(subAuthorities.size());
    for (int i = 0; i < 6; ++i) b[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
    size_t off = 8;
    for (DWORD s : subAuthorities) {
        std::memcpy(&b[off], &s, 4);
        off += 4;
    }
    return b;
}

// Reads only the first two bytes, so it cannot tell whether the buffer really holds SidLength
// bytes.
bool SidIsValid(const void* p) {
    if (!p) return false;
    const BYTE* b = static_cast<const BYTE*>(p);
    return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD SidLength(const void* p) { return 8 + 4 * static_cast<const BYTE*>(p)[1]; }

SidBytes SidCopy(const void* p) {
    const BYTE* b = static_cast<const BYTE*>(p);
    return SidBytes(b, b + SidLength(p));
}

// Two invalid SIDs never compare equal, even when they are byte-identical.
bool SidEquals(const void* a, const void* b) {
    if (!SidIsValid(a) || !SidIsValid(b)) return false;
    DWORD n = SidLength(a);
    return n == SidLength(b) && std::memcmp(a, b, n) == 0;
}

// Reassembles the 48-bit authority that MakeSid splits, with byte 2 the most significant.
uint64_t SidAuthority(const void* sid) {
    const BYTE* b = static_cast<const BYTE*>(sid);
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | b[2 + i];
    return v;
}

std::vector<DWORD> SidSubAuthorities(const void* sid) {
    const BYTE* b = static_cast<const BYTE*>(sid);
    std::vector<DWORD> subs(b[1]);
    std::memcpy(subs.data(), b + 8, 4 * subs.size());
    return subs;
}

bool ParseSidText(std::u16string_view text, SidBytes* out, bool* unknownAlias) {
    if (unknownAlias) *unknownAlias = false;
    // Only exactly two upper-case letters take the alias path, so sy falls through to the numeric
    // path and fails there. An unknown pair such as ZZ sets *unknownAlias.
    if (text.size() == 2 && text[0] >= u'A' && text[0] <= u'Z' && text[1] >= u'A' && text[1] <= u'Z') {
        for (const Alias& a : Aliases()) {
            if (text == a.name) {
                *out = a.sid;
                return true;
            }
        }
        if (unknownAlias) *unknownAlias = true;
        return false;
    }
    // The prefix may be S- or s-. The rest splits on '-', so S-1-5-18 gives 1, 5 and 18, and an
    // empty piece, as in S-1--5, fails in ParseNumberText.
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return false;
    std::vector<std::u16string_view> parts;
    size_t start = 2;
    while (true) {
        size_t dash = text.find(u'-', start);
        parts.push_back(text.substr(start, dash == std::u16string_view::npos ? dash : dash - start));
        if (dash == std::u16string_view::npos) break;
        start = dash + 1;
    }
    // revision, authority, then up to 15 sub-authorities
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES) return false;
    uint64_t revision, authority;
    if (!ParseNumberText(parts[0], 0xFF, &revision) || revision != SID_REVISION) return false;
    if (!ParseNumberText(parts[1], 0xFFFFFFFFFFFFull, &authority)) return false;
    SidBytes sid = MakeSid(authority, {});
    for (size_t i = 2; i < parts.size(); ++i) {
        uint64_t sub;
        if (!ParseNumberText(parts[i], 0xFFFFFFFFu, &sub)) return false;
        DWORD d = static_cast<DWORD>(sub);
        const BYTE* p = reinterpret_cast<const BYTE*>(&d);
        sid.insert(sid.end(), p, p + 4);
    }
    // The count is written last, once all sub-authorities have been appended after the 8-byte
    // header.
    sid[1] = static_cast<BYTE>(parts.size() - 2);
    *out = std::move(sid);
    return true;
}

// Authorities of 2^32 and up print as 0x followed by twelve upper-case hex digits, and smaller
// ones print in decimal. The revision byte is not read, so the prefix is always S-1-, as in
// S-1-5-32-544.
std::u16string SidToText(const void* sid) {
    const BYTE* b = static_cast<const BYTE*>(sid);
    char buf[32];
    std::string s = "S-1-";
    uint64_t authority = SidAuthority(sid);
    if (authority >> 32) {
        snprintf(buf, sizeof buf, "0x%02X%02X%02X%02X%02X%02X", b[2], b[3], b[4], b[5], b[6], b[7]);
    } else {
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(authority));
    }
    s += buf;
    for (DWORD sub : SidSubAuthorities(sid)) {
        snprintf(buf, sizeof buf, "-%u", sub);
        s += buf;
    }
    // Widening char by char is enough because the text is ASCII.
    return std::u16string(s.begin(), s.end());
}

// Empty for a SID with no alias and for an invalid one.
std::u16string_view SidAlias(const void* sid) {
    for (const Alias& a : Aliases()) {
        if (SidEquals(sid, a.sid.data())) return a.name;
    }
    return {};
}

// The well-known SIDs are never destroyed: threads still creating files while the process exits
// read them after the exit handlers have run.
const SidBytes& LocalSystemSid() {
    // Constructed on the first call, under C++'s thread-safe static initialisation.
    static const SidBytes& s = *new SidBytes(MakeSid(5, {18}));
    return s;
}
const SidBytes& AdministratorsSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(5, {32, 544}));
    return s;
}
const SidBytes& UsersSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(5, {32, 545}));
    return s;
}
const SidBytes& EveryoneSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(1, {0}));
    return s;
}
const SidBytes& AuthenticatedUsersSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(5, {11}));
    return s;
}
const SidBytes& CreatorOwnerSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(3, {0}));
    return s;
}
const SidBytes& CreatorGroupSid() {
    static const SidBytes& s = *new SidBytes(MakeSid(3, {1}));
    return s;
}
SidBytes IntegrityLabelSid(DWORD rid) { return MakeSid(16, {rid}); }

// Uid 0 is LocalSystem, and any other uid becomes S-1-22-1-uid, so 1000 gives S-1-22-1-1000.
SidBytes SidOfUid(uint32_t uid) { return uid == 0 ? LocalSystemSid() : MakeSid(22, {1, uid}); }
SidBytes SidOfGid(uint32_t gid) { return gid == 0 ? AdministratorsSid() : MakeSid(22, {2, gid}); }

// Both LocalSystem and S-1-22-1-0 give uid 0. Uid 4294967295 gets a SID from SidOfUid but is
// refused here.
bool UidOfSid(const void* sid, uint32_t* uid) {
    if (!SidIsValid(sid)) return false;
    if (SidEquals(sid, LocalSystemSid().data())) {
        *uid = 0;
        return true;
    }
    std::vector<DWORD> subs = SidSubAuthorities(sid);
    // (uid_t)-1 is no one: chown reads it as "leave the owner alone".
    if (SidAuthority(sid) != 22 || subs.size() != 2 || subs[0] != 1 || subs[1] == 0xFFFFFFFFu) return false;
    *uid = subs[1];
    return true;
}

// Follows the same rules as UidOfSid, with sub-authority 2 and Administrators as gid 0.
bool GidOfSid(const void* sid, uint32_t* gid) {
    if (!SidIsValid(sid)) return false;
    if (SidEquals(sid, AdministratorsSid().data())) {
        *gid = 0;
        return true;
    }
    std::vector<DWORD> subs = SidSubAuthorities(sid);
    if (SidAuthority(sid) != 22 || subs.size() != 2 || subs[0] != 2 || subs[1] == 0xFFFFFFFFu) return false;
    *gid = subs[1];
    return true;
}

// An invalid SID matches none of the three.
bool IsOthersSid(const void* sid) {
    return SidEquals(sid, UsersSid().data()) || SidEquals(sid, EveryoneSid().data()) ||
           SidEquals(sid, AuthenticatedUsersSid().data());
}

}  // namespace hl::sec
