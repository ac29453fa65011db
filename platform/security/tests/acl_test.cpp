// ACLs built by hand and through the trustee helpers, in Windows' layout and canonical order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/security.h"

namespace {

// Asks for the SID in a buffer of the largest SID size, then trims the vector to the size
// CreateWellKnownSid reports.
std::vector<BYTE> Sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

// Wraps the ACL as a present DACL in a fresh descriptor and formats only the DACL. A failed
// conversion leaves text null and gives an empty string, so the comparison fails instead of
// crashing.
std::u16string Sddl(PACL acl) {
    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
    std::u16string out = text ? text : u"";
    LocalFree(text);
    return out;
}

// The trustee points into sid's storage, so sid must outlive the returned entry.
EXPLICIT_ACCESS_W Entry(ACCESS_MODE mode, DWORD mask, DWORD inheritance, std::vector<BYTE>& sid) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = mask;
    e.grfAccessMode = mode;
    e.grfInheritance = inheritance;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    return e;
}

TEST(Acl, BuiltByHandWithinItsSize) {
    std::vector<BYTE> users = Sid(WinBuiltinUsersSid), system = Sid(WinLocalSystemSid);
    // The ACL header plus room for exactly two ACEs, each 8 bytes of header and mask plus a
    // 16-byte SID, which is the size of BU.
    const DWORD size = sizeof(ACL) + 2 * (8 + 16);
    alignas(4) BYTE buffer[size];
    auto* acl = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, 0xF037F,
                                      users.data()));
    ASSERT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION, 0, GENERIC_WRITE, users.data()));
    // The buffer is full, so a third ACE does not fit.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system.data()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    // The ACL is still full here, so expecting ERROR_INVALID_FLAGS means the flag check comes
    // before the space check.
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x100, GENERIC_ALL, system.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
    EXPECT_EQ(info.AceCount, 2u);
    // A full ACL reports every byte in use and none free.
    EXPECT_EQ(info.AclBytesInUse, size);
    EXPECT_EQ(info.AclBytesFree, 0u);

    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<LPVOID*>(&ace)));
    EXPECT_EQ(ace->Header.AceSize, 8 + 16);
    EXPECT_EQ(ace->Mask, 0xF037Fu);
    EXPECT_TRUE(EqualSid(&ace->SidStart, users.data()));
    EXPECT_FALSE(GetAce(acl, 2, reinterpret_cast<LPVOID*>(&ace)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 0xf037f stays hex because its 0x200 bit has no two-letter code.
    EXPECT_EQ(Sddl(acl), u"D:(A;OICI;0xf037f;;;BU)(D;;GW;;;BU)");
}

TEST(Acl, SetEntriesKeepsCanonicalOrderAndMergesPerTrustee) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A;;FR;;;BU)(A;;FA;;;SY)(D;;FW;;;WD)(A;ID;FA;;;BA)", SDDL_REVISION_1, &sd, nullptr));
    BOOL present, defaulted;
    PACL old = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &old, &defaulted));

    // GRANT merges into BU's allow, giving 0x120089 | 0x1200A0 = 0x1200a9, which is hex because
    // 0x100000 has no code. SET drops all of the trustee's entries, deny included, and appends a
    // new allow after the other explicit allows. DENY adds its entry after the existing denies,
    // and REVOKE only removes.
    struct Case {
        ACCESS_MODE mode;
        DWORD mask;
        WELL_KNOWN_SID_TYPE trustee;
        const char16_t* result;
    } cases[] = {
        {GRANT_ACCESS, 0x1200A0, WinBuiltinUsersSid,
         u"D:(D;;FW;;;WD)(A;;0x1200a9;;;BU)(A;;FA;;;SY)(A;ID;FA;;;BA)"},
        {SET_ACCESS, 0xF01FF, WinBuiltinUsersSid, u"D:(D;;FW;;;WD)(A;;FA;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BU)(A;ID;FA;;;BA)"},
        {DENY_ACCESS, DELETE, WinLocalSystemSid, u"D:(D;;FW;;;WD)(D;;SD;;;SY)(A;;FR;;;BU)(A;;FA;;;SY)(A;ID;FA;;;BA)"},
        {REVOKE_ACCESS, 0, WinBuiltinUsersSid, u"D:(D;;FW;;;WD)(A;;FA;;;SY)(A;ID;FA;;;BA)"},
        {SET_ACCESS, GENERIC_READ, WinWorldSid, u"D:(A;;FR;;;BU)(A;;FA;;;SY)(A;;GR;;;WD)(A;ID;FA;;;BA)"},
    };
    // Each case starts from the same four-entry DACL. Each result lists denies first, then
    // explicit allows, then inherited entries.
    for (const Case& c : cases) {
        std::vector<BYTE> sid = Sid(c.trustee);
        EXPLICIT_ACCESS_W e = Entry(c.mode, c.mask, NO_INHERITANCE, sid);
        PACL result = nullptr;
        ASSERT_EQ(SetEntriesInAclW(1, &e, old, &result), 0u);
        EXPECT_TRUE(IsValidAcl(result));
        EXPECT_EQ(Sddl(result), c.result);
        LocalFree(result);
    }
    LocalFree(sd);
}

TEST(Acl, ExplicitEntriesReadBackAsTheyWereSet) {
    std::vector<BYTE> users = Sid(WinBuiltinUsersSid);
    // SET_ACCESS is read back below as GRANT_ACCESS.
    EXPLICIT_ACCESS_W e = Entry(SET_ACCESS, 0xF037F, NO_INHERITANCE, users);
    PACL acl = nullptr;
    // There is no old ACL, so the result holds just this entry.
    ASSERT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), 0u);

    ULONG count = 0;
    PEXPLICIT_ACCESS_W list = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(acl, &count, &list), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].grfAccessPermissions, 0xF037Fu);
    EXPECT_EQ(list[0].grfAccessMode, GRANT_ACCESS);
    EXPECT_EQ(list[0].grfInheritance, 0u);
    EXPECT_EQ(list[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    EXPECT_TRUE(EqualSid(list[0].Trustee.ptstrName, users.data()));
    LocalFree(list);

    // A trustee may be named; an unknown name maps to no SID.
    EXPLICIT_ACCESS_W named = Entry(GRANT_ACCESS, GENERIC_READ, SUB_CONTAINERS_AND_OBJECTS_INHERIT, users);
    // The name resolves to Administrators, shown as BA, and SUB_CONTAINERS_AND_OBJECTS_INHERIT
    // becomes OICI.
    named.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    named.Trustee.ptstrName = const_cast<LPWSTR>(u"BUILTIN\\Administrators");
    PACL withAdmins = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &named, acl, &withAdmins), 0u);
    EXPECT_EQ(Sddl(withAdmins), u"D:(A;;0xf037f;;;BU)(A;OICI;GR;;;BA)");
    named.Trustee.ptstrName = const_cast<LPWSTR>(u"no such account here");
    PACL unused = nullptr;
    EXPECT_EQ(SetEntriesInAclW(1, &named, acl, &unused), static_cast<DWORD>(ERROR_NONE_MAPPED));
    // On failure the output ACL pointer stays null.
    EXPECT_EQ(unused, nullptr);
    LocalFree(withAdmins);
    LocalFree(acl);
}

}  // namespace
