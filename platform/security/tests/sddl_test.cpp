// SDDL: the descriptors the agent builds parse into Windows' self-relative layout, read back as
// the same text, and malformed text fails with Windows' codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hl/security_apply.h"
#include "hl/strings.h"
#include "win32/security.h"

namespace {

// Owns one descriptor produced by the parser and releases it with LocalFree in the destructor, so
// a Descriptor must not be copied, or the same buffer would be freed twice.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Byte length reported by the parser; Bytes() relies on it covering the whole self-relative
    // block.
    ULONG size = 0;
    ~Descriptor() { LocalFree(sd); }
    // Copies the raw self-relative bytes so two descriptors can be compared byte for byte; a
    // Descriptor that was never parsed yields an empty vector.
    std::vector<BYTE> Bytes() const {
        return std::vector<BYTE>(static_cast<BYTE*>(sd), static_cast<BYTE*>(sd) + size);
    }
};

// Parses SDDL revision 1 text into d, which takes ownership of the new buffer; the API's BOOL
// comes back as bool, and on failure the reason is left in GetLastError.
bool Parse(const char16_t* text, Descriptor* d) {
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &d->sd, &d->size);
}

// Writes only the parts selected by what, records a failed call as a non-fatal expectation and
// returns an empty string when no text came back. The reported length must count the terminating
// null, so "O:SY" gives 5.
std::u16string Format(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION what) {
    LPWSTR text = nullptr;
    ULONG length = 0;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, &length));
    std::u16string out = text ? text : u"";
    EXPECT_EQ(length, out.size() + 1);
    LocalFree(text);
    return out;
}

// Owner, group, DACL and SACL together; Format with this mask writes every part present, so a
// round trip compares whole descriptors.
constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// Every descriptor the agent's table, its per-user builders and its log apply.
const char16_t* const kAgentDescriptors[] = {
    u"O:SYD:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)",
    u"O:SYD:P(A;;0x101FFFFF;;;SY)",
    u"O:BAD:P(A;;0x101FFFFF;;;WD)",
    u"D:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)",
    u"O:SYD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)",
    u"O:BAD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)",
    u"O:SYD:P(A;;0x80020000;;;WD)",
    u"O:SYD:P(A;;0x101FFFFF;;;WD)",
    u"O:SYD:(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)S:(ML;;NW;;;LW)",
    u"S:(ML;;NW;;;LW)",
    u"O:SYD:(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x0013FFFF;;;BU)(A;OICI;0x0013FFFF;;;PU)",
    u"O:SYD:P(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)(A;OICI;0x80020000;;;WD)",
    u"O:S-1-22-1-1000D:P(A;OICI;0x101FFFFF;;;S-1-22-1-1000)(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)",
    u"O:BAD:P(A;OICI;0x101FFFFF;;;S-1-22-1-1000)(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x101FFFFF;;;SY)",
    u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201bf;;;BU)",
    u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201ff;;;BU)S:(ML;;NW;;;LW)",
    u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201bf;;;BU)",
    u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201ff;;;BU)S:(ML;;NW;;;LW)",
    u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201ff;;;BU)S:(ML;OICI;NW;;;LW)",
};

// Runs the round-trip test once for each entry of kAgentDescriptors.
class AgentDescriptor : public ::testing::TestWithParam<const char16_t*> {};

// Text to binary to text to binary: the second binary must equal the first byte for byte. The
// texts may differ, for example in the case of hex masks, but any change in meaning shows up in
// the bytes.
TEST_P(AgentDescriptor, ParsesAndReadsBackAsTheSameDescriptor) {
    Descriptor d;
    ASSERT_TRUE(Parse(GetParam(), &d)) << GetLastError();
    EXPECT_TRUE(IsValidSecurityDescriptor(d.sd));
    // The size the parser reports must match the length the descriptor declares for itself.
    EXPECT_EQ(GetSecurityDescriptorLength(d.sd), d.size);

    std::u16string text = Format(d.sd, kAll);
    Descriptor again;
    ASSERT_TRUE(Parse(text.c_str(), &again)) << hl::Utf16ToUtf8(text);
    EXPECT_EQ(d.Bytes(), again.Bytes()) << hl::Utf16ToUtf8(text);
}

INSTANTIATE_TEST_SUITE_P(TableAndLog, AgentDescriptor, ::testing::ValuesIn(kAgentDescriptors));

TEST(Sddl, WritesWellKnownSidsAsAliasesAndKnownRightsAsCodes) {
    // These texts are already in the formatter's canonical form, so formatting must reproduce them
    // character for character: aliases such as BA, SY and CO, FA for the full file right,
    // lowercase hex for masks without a code, and flags such as NP and CIIO.
    for (const char16_t* text : {u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201bf;;;BU)",
                                 u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201ff;;;BU)S:(ML;;NW;;;LW)",
                                 u"O:S-1-22-1-1000G:S-1-22-2-100D:(D;NP;FW;;;WD)(A;CIIO;GA;;;CO)"}) {
        Descriptor d;
        ASSERT_TRUE(Parse(text, &d));
        EXPECT_EQ(Format(d.sd, kAll), text);
    }
    // Each information flag selects one part. The DACL's uppercase mask comes back in lowercase
    // hex, and the label held in the SACL is written under LABEL_SECURITY_INFORMATION alone.
    Descriptor d;
    ASSERT_TRUE(Parse(u"O:SYD:P(A;;0x101FFFFF;;;BA)S:(ML;;NW;;;LW)", &d));
    EXPECT_EQ(Format(d.sd, OWNER_SECURITY_INFORMATION), u"O:SY");
    EXPECT_EQ(Format(d.sd, DACL_SECURITY_INFORMATION), u"D:P(A;;0x101fffff;;;BA)");
    EXPECT_EQ(Format(d.sd, LABEL_SECURITY_INFORMATION), u"S:(ML;;NW;;;LW)");
}

// Reads the binary fields directly rather than through text, so a parser and formatter that agree
// with each other but not with the Windows layout would still fail.
TEST(Sddl, BuildsTheSelfRelativeLayout) {
    Descriptor d;
    ASSERT_TRUE(Parse(u"O:SYD:(A;OICI;0x101FFFFF;;;BA)(A;OICI;0x0013FFFF;;;BU)S:(ML;;NW;;;LW)", &d));
    SECURITY_DESCRIPTOR_CONTROL control;
    DWORD revision;
    ASSERT_TRUE(GetSecurityDescriptorControl(d.sd, &control, &revision));
    EXPECT_EQ(revision, 1u);
    // The text has no group and no DACL flags, so only the self-relative bit and the two present
    // bits are set.
    EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);

    PSID owner = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(d.sd, &owner, &defaulted));
    EXPECT_FALSE(defaulted);
    EXPECT_TRUE(IsWellKnownSid(owner, WinLocalSystemSid));
    // Seeded with a non-null marker so the test proves the call writes null for an absent group,
    // rather than leaving the pointer untouched.
    PSID group = reinterpret_cast<PSID>(1);
    ASSERT_TRUE(GetSecurityDescriptorGroup(d.sd, &group, &defaulted));
    EXPECT_EQ(group, nullptr);

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Index 1 is the second entry, the BU one; its SID begins at SidStart inside the ACE itself.
    ASSERT_TRUE(GetAce(dacl, 1, reinterpret_cast<LPVOID*>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, 0x0013FFFFu);
    EXPECT_TRUE(IsWellKnownSid(&ace->SidStart, WinBuiltinUsersSid));

    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(d.sd, &present, &sacl, &defaulted));
    ASSERT_TRUE(present);
    // The ML entry under S: becomes a mandatory-label ACE, with NW giving the no-write-up mask and
    // LW the low-label SID.
    SYSTEM_MANDATORY_LABEL_ACE* label = nullptr;
    ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<LPVOID*>(&label)));
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
    EXPECT_TRUE(IsWellKnownSid(&label->SidStart, WinLowLabelSid));
}

TEST(Sddl, ANullDaclIsPresentAndGrantsEveryone) {
    Descriptor d;
    ASSERT_TRUE(Parse(u"D:NO_ACCESS_CONTROL", &d));
    BOOL present = FALSE, defaulted;
    // Seeded with a non-null marker, as above, so a null result comes from the call.
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);
    // A present but null DACL puts no limit on access, so the helper must report the descriptor as
    // open to everyone.
    EXPECT_TRUE(hl::DescriptorGrantsEveryone(d.sd));
    EXPECT_EQ(Format(d.sd, kAll), u"D:NO_ACCESS_CONTROL");

    // The same through the absolute form the mutex creation builds by hand.
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    // A freshly initialized absolute descriptor has no DACL at all, which the helper does not
    // count as open; only setting a present null DACL changes the answer.
    EXPECT_FALSE(hl::DescriptorGrantsEveryone(&absolute));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
    EXPECT_TRUE(hl::DescriptorGrantsEveryone(&absolute));
    // 64 bytes is ample for a header with no owner, group or ACLs; MakeSelfRelativeSD updates size
    // to the bytes it used.
    BYTE relative[64];
    DWORD size = sizeof relative;
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative, &size));
    EXPECT_EQ(Format(relative, kAll), u"D:NO_ACCESS_CONTROL");
    // A self-relative descriptor has no room for new parts.
    EXPECT_FALSE(SetSecurityDescriptorDacl(relative, TRUE, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
}

// Only allow entries that take effect on the object count. An inherit-only entry (IO) and a deny
// entry do not, while BU and AU count as wide groups just as WD does. A descriptor with no DACL
// part, such as O:SY, and a null pointer both give false.
TEST(Sddl, GrantsEveryoneOnlyForEffectiveEntriesOfTheOthers) {
    struct {
        const char16_t* text;
        bool everyone;
    } cases[] = {
        {u"O:BAD:P(A;;0x101FFFFF;;;WD)", true},
        {u"D:(A;;GR;;;BU)", true},
        {u"D:(A;;GR;;;AU)", true},
        {u"D:(A;OICIIO;GA;;;WD)(A;;GA;;;SY)", false},
        {u"D:(D;;GA;;;WD)", false},
        {u"O:SYD:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)", false},
        {u"O:SY", false},
    };
    for (const auto& c : cases) {
        Descriptor d;
        ASSERT_TRUE(Parse(c.text, &d));
        EXPECT_EQ(hl::DescriptorGrantsEveryone(d.sd), c.everyone) << hl::Utf16ToUtf8(c.text);
    }
    EXPECT_FALSE(hl::DescriptorGrantsEveryone(nullptr));
}

// Unknown aliases fail with ERROR_NONE_MAPPED; every other case fails with
// ERROR_INVALID_PARAMETER. The cases are a dangling SID, an unknown part letter, a repeated owner,
// an unclosed ACE, an unknown ACE type or right code, or flag, or DACL flag, a mask wider than 32
// bits, a missing field or SID, an object GUID on a plain allow entry, a label in the DACL, an
// allow entry in S:, entries after NO_ACCESS_CONTROL, and trailing text.
TEST(Sddl, RejectsMalformedText) {
    struct {
        const char16_t* text;
        DWORD error;
    } cases[] = {
        {u"O:XX", ERROR_NONE_MAPPED},
        {u"D:(A;;GA;;;QQ)", ERROR_NONE_MAPPED},
        {u"O:S-1-5-", ERROR_INVALID_PARAMETER},
        {u"Q:SY", ERROR_INVALID_PARAMETER},
        {u"O:SYO:BA", ERROR_INVALID_PARAMETER},
        {u"D:(A;;GA;;;WD", ERROR_INVALID_PARAMETER},
        {u"D:(X;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;ZZ;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;XX;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;0x1FFFFFFFF;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;GA;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;GA;;;)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;GA;{00000000-0000-0000-0000-000000000000};;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(ML;;NW;;;LW)", ERROR_INVALID_PARAMETER},
        {u"S:(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:NO_ACCESS_CONTROL(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:Q(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {u"D:(A;;GA;;;WD)x", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        // The size argument may be null. On failure the output pointer must stay null, so no
        // caller frees a partial buffer.
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, SDDL_REVISION_1, &sd, nullptr))
            << hl::Utf16ToUtf8(c.text);
        EXPECT_EQ(GetLastError(), c.error) << hl::Utf16ToUtf8(c.text);
        EXPECT_EQ(sd, nullptr);
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Only revision 1 of the text format is accepted.
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"O:SY", 2, &sd, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
}

// S-1-22-1-1000 has two sub-authorities, making a 16-byte SID and a 24-byte ACE. 3000 such entries
// need 72,000 bytes, more than the 65,535 an ACL's 16-bit size field can state, so parsing must
// fail instead of wrapping the size.
TEST(Sddl, RefusesAnAclLargerThanItsSizeField) {
    std::u16string text = u"D:";
    for (int i = 0; i < 3000; ++i) text += u"(A;;GA;;;S-1-22-1-1000)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SecurityDescriptor, RejectsMalformedBinaryParts) {
    // An ACE claiming more bytes than its ACL holds.
    BYTE buffer[64] = {};
    auto* acl = reinterpret_cast<ACL*>(buffer);
    // Builds a valid one-entry ACL in place, so that the only defect is the one planted next.
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, GENERIC_ALL, world));
    // The first ACE starts right after the ACL header; 200 runs past the 64 bytes the ACL was
    // given.
    reinterpret_cast<ACE_HEADER*>(buffer + sizeof(ACL))->AceSize = 200;
    EXPECT_FALSE(IsValidAcl(acl));

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    // A descriptor is only as valid as its DACL. Formatting it fails with ERROR_INVALID_ACL
    // instead of producing text.
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd));
    LPWSTR text = nullptr;
    EXPECT_FALSE(ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, kAll, &text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ACL);
    // Only SECURITY_DESCRIPTOR_REVISION is accepted when initializing.
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
}

}  // namespace
