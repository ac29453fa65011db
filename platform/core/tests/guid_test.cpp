/*
 * Exercises the GUID layer: fresh UUIDs from UuidCreate and CoCreateGuid, the bare RPC text form
 * in both character widths, rejection of malformed text, UuidCompare's ordering, and the braced
 * OLE forms written by StringFromGUID2 and read by CLSIDFromString and IIDFromString. Most cases
 * start from kSample, whose expected texts are fixed strings.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "win32/core.h"

namespace {

// The fields are picked so the text form is the hex digits in order,
// 0123abcd-4567-89ef-0123-456789abcdef, which makes a swapped field or reversed byte order show at
// once in a failed comparison.
constexpr GUID kSample = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, UuidCreateIsRandomVersion4) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 64; ++i) {
        UUID u;
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        // The version lives in the top four bits of Data3. The variant lives in the top two bits
        // of Data4[0], where binary 10 marks the RFC 4122 layout, so masking with 0xC0 must leave
        // 0x80.
        EXPECT_EQ(u.Data3 >> 12, 4);
        EXPECT_EQ(u.Data4[0] & 0xC0, 0x80);
        WCHAR text[39];
        // 39 is the 38 characters of the braced form plus the terminator, and the return value
        // counts that terminator.
        ASSERT_EQ(StringFromGUID2(u, text, 39), 39);
        seen.insert(text);
    }
    // 64 calls must give 64 distinct texts, because a repeated UUID would collapse into one set
    // entry.
    EXPECT_EQ(seen.size(), 64u);
    GUID g;
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_NE(g, GUID_NULL);
}

TEST(Guid, RpcTextRoundTrip) {
    RPC_WSTR w = nullptr;
    ASSERT_EQ(UuidToStringW(&kSample, &w), RPC_S_OK);
    EXPECT_EQ(std::u16string(w), u"0123abcd-4567-89ef-0123-456789abcdef");
    UUID back;
    EXPECT_EQ(UuidFromStringW(w, &back), RPC_S_OK);
    EXPECT_EQ(back, kSample);
    EXPECT_EQ(RpcStringFreeW(&w), RPC_S_OK);
    // RpcStringFreeW must also clear the caller's pointer, not only release the string.
    EXPECT_EQ(w, nullptr);

    RPC_CSTR a = nullptr;
    ASSERT_EQ(UuidToStringA(&kSample, &a), RPC_S_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(a), "0123abcd-4567-89ef-0123-456789abcdef");
    UUID upper;
    // Upper-case hex must parse to the same GUID that the lower-case output came from.
    EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("0123ABCD-4567-89EF-0123-456789ABCDEF")),
                              &upper),
              RPC_S_OK);
    EXPECT_EQ(upper, kSample);
    RpcStringFreeA(&a);
}

TEST(Guid, UuidFromStringRejectsAnythingButTheBareForm) {
    // In order: braced, one digit short, one digit extra, a wrong separator, a non-hex digit, and
    // empty. Each must fail with the same status.
    const char16_t* bad[] = {
        u"{0123abcd-4567-89ef-0123-456789abcdef}", u"0123abcd-4567-89ef-0123-456789abcde",
        u"0123abcd-4567-89ef-0123-456789abcdef0",  u"0123abcd+4567-89ef-0123-456789abcdef",
        u"0123abcg-4567-89ef-0123-456789abcdef",   u"",
    };
    for (const char16_t* s : bad) {
        UUID u;
        EXPECT_EQ(UuidFromStringW(reinterpret_cast<RPC_WSTR>(const_cast<char16_t*>(s)), &u), RPC_S_INVALID_STRING_UUID)
            << std::string(s, s + std::char_traits<char16_t>::length(s));
    }
    UUID nil = kSample;
    EXPECT_EQ(UuidFromStringW(nullptr, &nil), RPC_S_OK);  // a null string is the nil UUID
    RPC_STATUS status = -1;
    EXPECT_TRUE(UuidIsNil(&nil, &status));
    EXPECT_EQ(status, RPC_S_OK);
}

TEST(Guid, UuidCompareOrdersFieldByField) {
    UUID a = kSample, b = kSample;
    RPC_STATUS st;
    EXPECT_EQ(UuidCompare(&a, &b, &st), 0);
    b.Data1 = 0x0123ABCE;
    b.Data2 = 0;  // Data1 decides before Data2
    // b.Data1 is one above a's, so b is greater even though b.Data2 is now 0.
    EXPECT_EQ(UuidCompare(&a, &b, &st), -1);
    EXPECT_EQ(UuidCompare(&b, &a, &st), 1);
    b = kSample;
    b.Data3 = 0x89EE;
    // 0x89EE is below kSample's 0x89EF, so a is greater.
    EXPECT_EQ(UuidCompare(&a, &b, &st), 1);
    b = kSample;
    b.Data4[7] = 0xF0;
    // Data4 counts too, down to its last byte: 0xF0 is above 0xEF.
    EXPECT_EQ(UuidCompare(&a, &b, &st), -1);
    // A null pointer compares as the nil UUID, so it is below kSample and equal to GUID_NULL.
    EXPECT_EQ(UuidCompare(nullptr, &a, &st), -1);
    UUID nil = GUID_NULL;
    EXPECT_EQ(UuidCompare(nullptr, &nil, &st), 0);
}

TEST(Guid, OleTextForms) {
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    // 38 leaves no room for the terminator, so the call fails and returns 0.
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);

    CLSID c;
    EXPECT_EQ(CLSIDFromString(u"{0123abcd-4567-89EF-0123-456789abcdef}", &c), S_OK);
    EXPECT_EQ(c, kSample);
    // CLSIDFromString requires the braces, and a failed parse leaves c as CLSID_NULL rather than
    // untouched.
    EXPECT_EQ(CLSIDFromString(u"0123abcd-4567-89EF-0123-456789abcdef", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(c, CLSID_NULL);
    EXPECT_EQ(CLSIDFromString(u"{0123abcd-4567-89EF-0123-456789abcdef", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(nullptr, &c), S_OK);
    EXPECT_EQ(c, CLSID_NULL);
    IID i;
    EXPECT_EQ(IIDFromString(u"{0123ABCD-4567-89EF-0123-456789ABCDEF}", &i), S_OK);
    EXPECT_EQ(i, kSample);
    // A trailing character after the closing brace is refused with E_INVALIDARG, not
    // CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(u"{0123ABCD-4567-89EF-0123-456789ABCDEF}x", &i), E_INVALIDARG);
}

}  // namespace
