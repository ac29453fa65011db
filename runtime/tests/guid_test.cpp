/*
 * Checks CZvrWin32GUID against one fixed GUID: parsing wide and narrow text, producing text in
 * three forms, refusing bad, empty or null text while keeping the earlier value, and creating and
 * ordering new GUIDs. Text is parsed by assignment or FromStringA, written by ToString, ToStringA
 * and ToBString, and copied out by Value and Assign. A refused assignment raises a CZvrException
 * whose trail shows the narrow parse beneath operator=.
 */
#include <gtest/gtest.h>

#include "ZvrGUID.h"
#include "zvr_test_support.h"

namespace {

// {d103ccd0-a13d-4837-9595-35ce0bcabf46}
constexpr GUID kTaskGuid = {0xd103ccd0, 0xa13d, 0x4837, {0x95, 0x95, 0x35, 0xce, 0x0b, 0xca, 0xbf, 0x46}};

TEST(ZvrGUID, TextWithOrWithoutBracesParsesToTheSameValue) {
    // Braces are optional, hex case does not matter, and doubled braces are accepted too.
    const char16_t* texts[] = {
        u"d103ccd0-a13d-4837-9595-35ce0bcabf46",
        u"{d103ccd0-a13d-4837-9595-35ce0bcabf46}",
        u"{D103CCD0-A13D-4837-9595-35CE0BCABF46}",
        u"{{d103ccd0-a13d-4837-9595-35ce0bcabf46}}",
    };
    for (const char16_t* text : texts) {
        CZvrWin32GUID guid;
        guid = text;
        EXPECT_TRUE(*guid.Value() == kTaskGuid) << U8(text);
    }
}

TEST(ZvrGUID, TextForms) {
    CZvrWin32GUID guid(kTaskGuid);
    EXPECT_EQ(U8(guid.ToString().GetString()), "d103ccd0-a13d-4837-9595-35ce0bcabf46");
    EXPECT_EQ(guid.ToStringA(), "d103ccd0-a13d-4837-9595-35ce0bcabf46");
    BSTR text = guid.ToBString();
    ASSERT_NE(text, nullptr);
    // The BSTR form is uppercase, unlike the other two, and is 36 characters long, so it carries
    // no braces.
    EXPECT_EQ(U8(text), "D103CCD0-A13D-4837-9595-35CE0BCABF46");
    EXPECT_EQ(SysStringLen(text), 36u);
    SysFreeString(text);

    CZvrWin32GUID narrow;
    narrow.FromStringA("d103ccd0-a13d-4837-9595-35ce0bcabf46");
    EXPECT_TRUE(*narrow.Value() == kTaskGuid);
    // Starting from GUID_NULL, the comparison shows that Assign wrote the value.
    GUID copy = GUID_NULL;
    narrow.Assign(copy);
    EXPECT_TRUE(copy == kTaskGuid);
}

TEST(ZvrGUID, InvalidTextRaisesAndKeepsTheValue) {
    CZvrWin32GUID guid(kTaskGuid);
    auto e = CatchZvr([&] { guid = u"{not-a-guid}"; });
    ASSERT_TRUE(e);
    // The wide parse refuses the text, so it is retried narrow, which refuses it too.
    EXPECT_EQ(U8(e->GetMessage()), "Unable to convert string A to a GUID");
    EXPECT_EQ(e->GetOSError(), static_cast<DWORD>(RPC_S_INVALID_STRING_UUID));
    EXPECT_TRUE(
        U8(e->GetLocation())
            .ends_with("\r\n\tre-throw at CZvrWin32GUID::FromStringA\r\n\tre-throw at CZvrWin32GUID::operator="));
    // The refused assignment leaves the earlier value in place.
    EXPECT_TRUE(*guid.Value() == kTaskGuid);

    // Calling the narrow parse directly raises the same message.
    e = CatchZvr([&] { guid.FromStringA("zz"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "Unable to convert string A to a GUID");
}

TEST(ZvrGUID, NullTextIsParsedAsEmptyTextAndRefused) {
    // A null pointer is refused like empty text and empty braces, with the same message.
    const char16_t* texts[] = {nullptr, u"", u"{}"};
    for (const char16_t* text : texts) {
        CZvrWin32GUID guid(kTaskGuid);
        auto e = CatchZvr([&] { guid = text; });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), "Unable to convert string A to a GUID");
        EXPECT_TRUE(*guid.Value() == kTaskGuid);
    }
}

TEST(ZvrGUID, CreateAndCompare) {
    CZvrWin32GUID a, b;
    a.Create();
    b.Create();
    EXPECT_FALSE(*a.Value() == GUID_NULL);
    // Two calls produce distinct values, neither of them null.
    EXPECT_FALSE(*a.Value() == *b.Value());
    EXPECT_EQ(a.Compare(a), 0);
    int order = a.Compare(b);
    // Compare gives exactly -1 or 1 for different values and 0 for equal ones, and swapping the
    // operands flips the sign.
    EXPECT_TRUE(order == -1 || order == 1);
    EXPECT_EQ(b.Compare(a), -order);
}

}  // namespace
