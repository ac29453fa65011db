// SIDs: text forms both ways, well-known SIDs, and the binary contract callers copy and compare.
#include <gtest/gtest.h>

#include <string>

#include "hl/strings.h"
#include "win32/security.h"

namespace {

// Formats a SID in its numeric form and frees the API's buffer. A failed call is recorded as a
// non-fatal expectation and yields an empty string.
std::u16string ToText(PSID sid) {
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::u16string out = text ? text : u"";
    LocalFree(text);
    return out;
}

// input may be an alias or numeric text; numeric is the canonical text the formatter must write
// for it.
struct SidCase {
    const char16_t* input;
    const char16_t* numeric;
};

class SidText : public ::testing::TestWithParam<SidCase> {};

// Converting the canonical text back must give an equal SID of the same length, so an alias and
// its number meet in one binary value.
TEST_P(SidText, ConvertsToTheNumericFormAndBack) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(GetParam().input, &sid)) << GetLastError();
    ASSERT_TRUE(IsValidSid(sid));
    EXPECT_EQ(ToText(sid), GetParam().numeric);

    PSID again = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(GetParam().numeric, &again));
    EXPECT_TRUE(EqualSid(sid, again));
    EXPECT_EQ(GetLengthSid(sid), GetLengthSid(again));
    LocalFree(sid);
    LocalFree(again);
}

// A lowercase s- prefix is accepted, and 4294967295 is the largest 32-bit sub-authority. A hex
// authority is written in decimal when it is small enough (0xFF gives 255), but stays hex when
// large, as 0x123456789ABC does.
INSTANTIATE_TEST_SUITE_P(
    AliasesAndNumbers, SidText,
    ::testing::Values(SidCase{u"SY", u"S-1-5-18"}, SidCase{u"BA", u"S-1-5-32-544"}, SidCase{u"BU", u"S-1-5-32-545"},
                      SidCase{u"WD", u"S-1-1-0"}, SidCase{u"AU", u"S-1-5-11"}, SidCase{u"CO", u"S-1-3-0"},
                      SidCase{u"LW", u"S-1-16-4096"}, SidCase{u"ME", u"S-1-16-8192"},
                      SidCase{u"HI", u"S-1-16-12288"}, SidCase{u"PU", u"S-1-5-32-547"},
                      SidCase{u"S-1-22-1-1000", u"S-1-22-1-1000"},
                      SidCase{u"s-1-5-21-1-2-3-4294967295", u"S-1-5-21-1-2-3-4294967295"},
                      SidCase{u"S-1-0x0000000000FF-7", u"S-1-255-7"},
                      SidCase{u"S-1-0x123456789ABC-1", u"S-1-0x123456789ABC-1"}));

// Each input fails with ERROR_INVALID_SID: empty or truncated text, revision 2, a trailing dash, a
// non-digit, a lowercase alias, a sub-authority of 2^32, an authority of 2^48, and 16
// sub-authorities, one more than a SID can hold.
TEST(SidText, RejectsMalformedText) {
    for (const char16_t* bad : {u"", u"S", u"S-1", u"S-2-5-18", u"S-1-5-", u"S-1-5-18-", u"S-1-5-x", u"XX", u"sy",
                                u"S-1-5-4294967296", u"S-1-281474976710656-1",
                                u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        PSID sid = reinterpret_cast<PSID>(0x1);
        // Cleared first so the check proves the call itself set the error.
        SetLastError(0);
        EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << hl::Utf16ToUtf8(bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID) << hl::Utf16ToUtf8(bad);
    }
    PSID sid;
    // A null string is a parameter error, not a malformed SID.
    EXPECT_FALSE(ConvertStringSidToSidW(nullptr, &sid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SidBinary, HasWindowsLayoutAndCopyContract) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    // The SID's bytes must equal this table exactly, so callers can copy and compare SIDs as plain
    // memory.
    const BYTE expected[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
    ASSERT_EQ(GetLengthSid(admins), sizeof expected);
    EXPECT_EQ(0, memcmp(admins, expected, sizeof expected));
    EXPECT_EQ(*GetSidSubAuthorityCount(admins), 2);
    // Index 1 is the second relative ID, 544 for the administrators alias.
    EXPECT_EQ(*GetSidSubAuthority(admins, 1), 544u);

    // 12 bytes is less than the 16 this SID needs, so CopySid refuses and reports
    // ERROR_INSUFFICIENT_BUFFER.
    BYTE small[12];
    EXPECT_FALSE(CopySid(sizeof small, small, admins));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    BYTE copy[SECURITY_MAX_SID_SIZE];
    ASSERT_TRUE(CopySid(sizeof copy, copy, admins));
    EXPECT_TRUE(EqualSid(copy, admins));
    EXPECT_TRUE(IsWellKnownSid(copy, WinBuiltinAdministratorsSid));
    // FreeSid returns null on success.
    EXPECT_EQ(FreeSid(admins), nullptr);

    // A revision of 2 in the first byte makes the buffer invalid. Comparing with an invalid SID
    // sets ERROR_INVALID_SID rather than just reporting a mismatch.
    BYTE bad[8] = {2, 0};
    EXPECT_FALSE(IsValidSid(bad));
    EXPECT_FALSE(EqualSid(bad, copy));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
}

TEST(SidBinary, CreatesWellKnownSidsWithSizeProbe) {
    struct {
        WELL_KNOWN_SID_TYPE type;
        const char16_t* text;
    } cases[] = {{WinLocalSystemSid, u"S-1-5-18"},        {WinBuiltinAdministratorsSid, u"S-1-5-32-544"},
                 {WinBuiltinUsersSid, u"S-1-5-32-545"},   {WinWorldSid, u"S-1-1-0"},
                 {WinAuthenticatedUserSid, u"S-1-5-11"}, {WinCreatorOwnerSid, u"S-1-3-0"},
                 {WinLowLabelSid, u"S-1-16-4096"}};
    for (const auto& c : cases) {
        DWORD size = 0;
        // Probing with a null buffer writes the needed size; creating into a buffer must then
        // write a size equal to the SID's own length.
        EXPECT_FALSE(CreateWellKnownSid(c.type, nullptr, nullptr, &size));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        BYTE sid[SECURITY_MAX_SID_SIZE];
        ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid, &size));
        EXPECT_EQ(size, GetLengthSid(sid));
        EXPECT_EQ(ToText(sid), c.text);
    }
    DWORD size = SECURITY_MAX_SID_SIZE;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    // A type outside the known set is a parameter error.
    EXPECT_FALSE(CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(999), nullptr, sid, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
