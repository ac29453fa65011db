/*
 * Turns a DescriptorModel into SDDL text, emitting the O:, G:, D: and S: parts in that order, and
 * only the parts that are both requested in the SECURITY_INFORMATION bits and present in the
 * model. Each ACL part is its protection and inheritance letters followed by one parenthesised
 * entry per ACE. SIDs print as a two-letter alias when one matches and in numeric form otherwise,
 * and access masks go through RightsText.
 */
#include "security/sddl.h"

namespace hl::sec {

namespace {

std::u16string SidText(const SidBytes& sid) {
    std::u16string_view alias = SidAlias(sid.data());
    return alias.empty() ? SidToText(sid.data()) : std::u16string(alias);
}

// Lower-case hex with a 0x prefix, so 0xF037F becomes 0xf037f.
std::u16string Hex(DWORD v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string RightsText(const AceModel& ace) {
    if (ace.mask == 0) return u"";
    const auto& codes = SddlRightCodes();
    const bool label = ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    auto isLabelCode = [](const SddlCode& c) { return c.text[0] == u'N'; };
    // A whole composite reads best (FA rather than its bits).
    for (const SddlCode& c : codes) {
        // Label ACEs skip this pass entirely, and codes starting with N or K are never taken as a
        // whole mask.
        if (!label && !isLabelCode(c) && c.value == ace.mask && c.text[0] != u'K') return c.text;
    }
    // Falls back to single-bit codes, taken greedily in table order, from the label set for ML
    // ACEs and the non-label set otherwise. Any bit with no code makes the whole mask print as
    // hex: 0xF037F keeps 0x200 and prints 0xf037f, while 0x20019 prints CCSWRPRC.
    std::u16string out;
    DWORD left = ace.mask;
    for (const SddlCode& c : codes) {
        bool single = (c.value & (c.value - 1)) == 0;
        if (!single || label != isLabelCode(c)) continue;
        if ((left & c.value) == c.value) {
            out += c.text;
            left &= ~c.value;
        }
    }
    return left ? Hex(ace.mask) : out;
}

// Writes (type;flags;rights;;;sid) with both object GUID fields empty, and flags follow the flag
// table's order. An unsupported type yields an empty string, so that ACE simply vanishes from the
// output.
std::u16string AceText(const AceModel& ace) {
    std::u16string s = u"(";
    switch (ace.type) {
        case ACCESS_ALLOWED_ACE_TYPE: s += u"A"; break;
        case ACCESS_DENIED_ACE_TYPE: s += u"D"; break;
        case SYSTEM_AUDIT_ACE_TYPE: s += u"AU"; break;
        case SYSTEM_ALARM_ACE_TYPE: s += u"AL"; break;
        case SYSTEM_MANDATORY_LABEL_ACE_TYPE: s += u"ML"; break;
        default: return u"";  // object ACEs have no text here
    }
    s += u';';
    for (const SddlCode& c : SddlAceFlagCodes())
        if (ace.flags & c.value) s += c.text;
    s += u';';
    s += RightsText(ace);
    s += u";;;";
    s += SidText(ace.sid);
    s += u')';
    return s;
}

std::u16string AclText(WORD control, bool sacl, const std::optional<AclModel>& acl, bool labelsOnly) {
    std::u16string s;
    if (control & (sacl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED)) s += u"P";
    if (control & (sacl ? SE_SACL_AUTO_INHERIT_REQ : SE_DACL_AUTO_INHERIT_REQ)) s += u"AR";
    if (control & (sacl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED)) s += u"AI";
    // For a null ACL the flag letters are kept, and NO_ACCESS_CONTROL replaces the ACE list.
    if (!acl) return s + u"NO_ACCESS_CONTROL";
    for (const AceModel& ace : acl->aces) {
        if (labelsOnly && ace.type != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        s += AceText(ace);
    }
    return s;
}

}  // namespace

std::u16string FormatSddl(const DescriptorModel& m, SECURITY_INFORMATION what) {
    std::u16string s;
    if ((what & OWNER_SECURITY_INFORMATION) && m.owner) s += u"O:" + SidText(*m.owner);
    if ((what & GROUP_SECURITY_INFORMATION) && m.group) s += u"G:" + SidText(*m.group);
    if ((what & DACL_SECURITY_INFORMATION) && m.daclPresent) s += u"D:" + AclText(m.control, false, m.dacl, false);
    const bool wantSacl = (what & SACL_SECURITY_INFORMATION) != 0;
    // LABEL_SECURITY_INFORMATION alone still yields an S: part, but it holds only the ML ACEs.
    if ((wantSacl || (what & LABEL_SECURITY_INFORMATION)) && m.saclPresent)
        s += u"S:" + AclText(m.control, true, m.sacl, !wantSacl);
    return s;
}

}  // namespace hl::sec
