/*
 * Parses SDDL text into a DescriptorModel and owns the two-letter code tables that the formatter
 * also walks. ParseSddl cuts the text into O:, G:, D: and S: parts, each allowed once and in any
 * order. Owner and group go to ParseSid, while D: and S: go to ParseAcl, which reads the ACL flag
 * letters and hands each parenthesised entry to ParseAce. Every failure below ParseSddl is thrown
 * as a Failure carrying a Win32 error and is caught only there, so *out is written only when the
 * whole text parsed.
 */
#include <cstring>

#include "security/sddl.h"

namespace hl::sec {

// Built once and never destroyed. Order matters, because the formatter emits flags in this order.
const std::vector<SddlCode>& SddlAceFlagCodes() {
    static const auto* codes = new std::vector<SddlCode>{
        {u"OI", OBJECT_INHERIT_ACE},       {u"CI", CONTAINER_INHERIT_ACE},      {u"NP", NO_PROPAGATE_INHERIT_ACE},
        {u"IO", INHERIT_ONLY_ACE},         {u"ID", INHERITED_ACE},              {u"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
        {u"FA", FAILED_ACCESS_ACE_FLAG},
    };
    return *codes;
}

// Order matters for formatting: the first whole-mask match wins, and single bits are emitted in
// this order. KR and KX share a value, so parsing either one yields the same mask.
const std::vector<SddlCode>& SddlRightCodes() {
    static const auto* codes = new std::vector<SddlCode>{
        {u"FA", 0x001F01FF}, {u"FR", 0x00120089}, {u"FW", 0x00120116}, {u"FX", 0x001200A0},
        {u"KA", 0x000F003F}, {u"KR", 0x00020019}, {u"KW", 0x00020006}, {u"KX", 0x00020019},
        {u"GA", GENERIC_ALL}, {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE}, {u"GX", GENERIC_EXECUTE},
        {u"CC", 0x00000001}, {u"DC", 0x00000002}, {u"LC", 0x00000004}, {u"SW", 0x00000008},
        {u"RP", 0x00000010}, {u"WP", 0x00000020}, {u"DT", 0x00000040}, {u"LO", 0x00000080},
        {u"CR", 0x00000100},
        {u"SD", DELETE}, {u"RC", READ_CONTROL}, {u"WD", WRITE_DAC}, {u"WO", WRITE_OWNER},
        {u"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP}, {u"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
        {u"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP},
    };
    return *codes;
}

namespace {

struct Failure {
    DWORD error;
};

// A linear scan for an exact two-character match, in which the first matching entry's value wins.
bool Lookup(const std::vector<SddlCode>& table, std::u16string_view code, DWORD* value) {
    for (const SddlCode& c : table) {
        if (code == c.text) {
            *value = c.value;
            return true;
        }
    }
    return false;
}

// A well-formed but unknown alias such as ZZ fails with ERROR_NONE_MAPPED, and any other bad SID
// fails with ERROR_INVALID_PARAMETER.
SidBytes ParseSid(std::u16string_view text) {
    SidBytes sid;
    bool unknownAlias = false;
    if (!ParseSidText(text, &sid, &unknownAlias)) throw Failure{static_cast<DWORD>(unknownAlias ? ERROR_NONE_MAPPED : ERROR_INVALID_PARAMETER)};
    return sid;
}

DWORD ParseNumber(std::u16string_view s) {
    uint64_t v;
    if (!ParseNumberText(s, 0xFFFFFFFFu, &v)) throw Failure{ERROR_INVALID_PARAMETER};
    return static_cast<DWORD>(v);
}

// Empty rights mean 0. A leading digit means a number, decimal or 0x hex, of up to 32 bits.
// Otherwise the text must be whole two-letter codes OR'd together, so FRFW gives 0x120089 |
// 0x120116 = 0x12019F.
DWORD ParseRights(std::u16string_view s) {
    if (s.empty()) return 0;
    if (s[0] >= u'0' && s[0] <= u'9') return ParseNumber(s);
    if (s.size() % 2) throw Failure{ERROR_INVALID_PARAMETER};
    DWORD mask = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
        DWORD v;
        if (!Lookup(SddlRightCodes(), s.substr(i, 2), &v)) throw Failure{ERROR_INVALID_PARAMETER};
        mask |= v;
    }
    return mask;
}

BYTE ParseAceFlags(std::u16string_view s) {
    if (s.size() % 2) throw Failure{ERROR_INVALID_PARAMETER};
    DWORD flags = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
        DWORD v;
        if (!Lookup(SddlAceFlagCodes(), s.substr(i, 2), &v)) throw Failure{ERROR_INVALID_PARAMETER};
        flags |= v;
    }
    // Every flag constant in the table fits in one byte.
    return static_cast<BYTE>(flags);
}

AceModel ParseAce(std::u16string_view s, bool inSacl) {
    std::vector<std::u16string_view> fields;
    size_t start = 0;
    while (true) {
        size_t semi = s.find(u';', start);
        // Splitting on every ';' gives one more field than there are separators, so A;;FA;;;SY
        // yields the six fields A, empty, FA, empty, empty and SY.
        fields.push_back(s.substr(start, semi == std::u16string_view::npos ? semi : semi - start));
        if (semi == std::u16string_view::npos) break;
        start = semi + 1;
    }
    if (fields.size() != 6) throw Failure{ERROR_INVALID_PARAMETER};
    AceModel ace;
    std::u16string_view type = fields[0];
    // A and D are accepted only in a DACL, and AU, AL and ML only in a SACL.
    if (!inSacl && type == u"A") ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (!inSacl && type == u"D") ace.type = ACCESS_DENIED_ACE_TYPE;
    else if (inSacl && type == u"AU") ace.type = SYSTEM_AUDIT_ACE_TYPE;
    else if (inSacl && type == u"AL") ace.type = SYSTEM_ALARM_ACE_TYPE;
    else if (inSacl && type == u"ML") ace.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    else throw Failure{ERROR_INVALID_PARAMETER};
    ace.flags = ParseAceFlags(fields[1]);
    ace.mask = ParseRights(fields[2]);
    // Object GUIDs belong to object ACE types, which this layer has no use for.
    if (!fields[3].empty() || !fields[4].empty() || fields[5].empty()) throw Failure{ERROR_INVALID_PARAMETER};
    ace.sid = ParseSid(fields[5]);
    return ace;
}

// "flags(ace)(ace)..." of a D: or S: part.
void ParseAcl(std::u16string_view s, bool sacl, DescriptorModel* m) {
    const WORD protectedBit = sacl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED;
    const WORD inheritedBit = sacl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED;
    const WORD requestBit = sacl ? SE_SACL_AUTO_INHERIT_REQ : SE_DACL_AUTO_INHERIT_REQ;
    bool nullAcl = false;
    size_t i = 0;
    // Flag letters may come in any order, and may repeat, until the first '('. Each one sets its
    // bit in m->control, which also holds the other ACL's bits.
    while (i < s.size() && s[i] != u'(') {
        std::u16string_view rest = s.substr(i);
        if (rest.starts_with(u"P")) {
            m->control |= protectedBit;
            i += 1;
        } else if (rest.starts_with(u"AI")) {
            m->control |= inheritedBit;
            i += 2;
        } else if (rest.starts_with(u"AR")) {
            m->control |= requestBit;
            i += 2;
        } else if (rest.starts_with(u"NO_ACCESS_CONTROL")) {
            nullAcl = true;
            // 17 is the length of NO_ACCESS_CONTROL.
            i += 17;
        } else {
            throw Failure{ERROR_INVALID_PARAMETER};
        }
    }
    AclModel acl;
    while (i < s.size()) {
        if (s[i] != u'(') throw Failure{ERROR_INVALID_PARAMETER};
        // An entry runs to the first ')' after its '('.
        size_t close = s.find(u')', i);
        if (close == std::u16string_view::npos) throw Failure{ERROR_INVALID_PARAMETER};
        acl.aces.push_back(ParseAce(s.substr(i + 1, close - i - 1), sacl));
        i = close + 1;
    }
    // NO_ACCESS_CONTROL marks a null ACL and cannot be combined with entries.
    if (nullAcl && !acl.aces.empty()) throw Failure{ERROR_INVALID_PARAMETER};
    if (AclByteSize(acl) > kMaxAclSize) throw Failure{ERROR_INVALID_PARAMETER};
    // The ACL is marked present in both cases. A null ACL leaves the optional empty, whereas an
    // empty D: stores an ACL with no ACEs.
    if (sacl) {
        m->saclPresent = true;
        if (!nullAcl) m->sacl = std::move(acl);
    } else {
        m->daclPresent = true;
        if (!nullAcl) m->dacl = std::move(acl);
    }
}

// A tag is one of O, G, D or S immediately followed by ':'.
bool IsTagAt(std::u16string_view s, size_t i) {
    return i + 1 < s.size() && s[i + 1] == u':' &&
           (s[i] == u'O' || s[i] == u'G' || s[i] == u'D' || s[i] == u'S');
}

}  // namespace

bool ParseSddl(std::u16string_view text, DescriptorModel* out, DWORD* error) {
    try {
        DescriptorModel m;
        bool seen[4] = {};
        size_t i = 0;
        while (i < text.size()) {
            // Only the first iteration can fail here, since each part ends exactly at the next tag
            // or at the end of the text.
            if (!IsTagAt(text, i)) throw Failure{ERROR_INVALID_PARAMETER};
            char16_t tag = text[i];
            size_t start = i + 2;
            // A part runs to the next tag outside parentheses; SIDs and flags hold no ':'.
            size_t end = start;
            int depth = 0;
            // For O:BAG:SYD:(A;;FA;;;SY) the parts are BA, SY and (A;;FA;;;SY). The G in BAG ends
            // the owner because it is followed by ':'.
            while (end < text.size()) {
                if (text[end] == u'(') ++depth;
                else if (text[end] == u')') --depth;
                else if (depth == 0 && IsTagAt(text, end)) break;
                ++end;
            }
            std::u16string_view part = text.substr(start, end - start);
            int index = tag == u'O' ? 0 : tag == u'G' ? 1 : tag == u'D' ? 2 : 3;
            // A second part with the same tag is rejected.
            if (seen[index]) throw Failure{ERROR_INVALID_PARAMETER};
            seen[index] = true;
            switch (tag) {
                case u'O': m.owner = ParseSid(part); break;
                case u'G': m.group = ParseSid(part); break;
                case u'D': ParseAcl(part, false, &m); break;
                default: ParseAcl(part, true, &m); break;
            }
            i = end;
        }
        *out = std::move(m);
        *error = ERROR_SUCCESS;
        return true;
    } catch (const Failure& f) {
        *error = f.error;
        return false;
    }
}

}  // namespace hl::sec
