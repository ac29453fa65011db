/*
 * Tests CryptStringToBinaryW and CryptBinaryToStringW for base64. It covers RFC 4648 vectors both
 * ways, whitespace and missing padding on input, malformed text, short buffers, and 64-character
 * line breaks on output. The Decode and Encode helpers each make a measuring call and then a
 * filling call, and they check the outputs a caller relies on.
 */
#include <string>

#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "hl/strings.h"

using namespace crypto_test;

namespace {

// Decodes in the two passes callers make: measure, then decode into a buffer of that size.
bool Decode(const std::u16string& text, Bytes* out, DWORD* error) {
    DWORD size = 0;
    // A length of 0 makes the call read up to the NUL.
    if (!CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
        *error = GetLastError();
        return false;
    }
    out->assign(size, 0);
    // Both are preset to 9 so that the checks below show each one is written: no header is
    // skipped, and the format found is plain base64.
    DWORD skip = 9, flags = 9;
    if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out->data(), &size,
                              &skip, &flags)) {
        *error = GetLastError();
        return false;
    }
    EXPECT_EQ(size, out->size());
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(flags, DWORD(CRYPT_STRING_BASE64));
    return true;
}

std::u16string Encode(const Bytes& data, DWORD flags) {
    DWORD size = 0;
    EXPECT_TRUE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), flags, nullptr, &size));
    // The measured size counts the NUL. Filling the string with '#' shows that the call writes the
    // NUL itself and then returns the length without it.
    std::u16string text(size, u'#');
    EXPECT_TRUE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), flags, text.data(), &size));
    EXPECT_EQ(text[size], u'\0');
    text.resize(size);
    return text;
}

// RFC 4648, section 10.
const std::pair<const char*, const char16_t*> kRfc4648[] = {
    {"", u""},         {"f", u"Zg=="},         {"fo", u"Zm8="},         {"foo", u"Zm9v"},
    {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"},
};

TEST(CryptBase64Test, Rfc4648VectorsBothWays) {
    for (const auto& [plain, encoded] : kRfc4648) {
        EXPECT_EQ(Encode(FromText(plain), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF), encoded) << plain;
        Bytes decoded;
        DWORD error = 0;
        // Empty input encodes to an empty string, but an empty string does not decode.
        if (*plain == '\0') {
            EXPECT_FALSE(Decode(encoded, &decoded, &error)) << "no data is not base64 data";
            EXPECT_EQ(error, DWORD(ERROR_INVALID_DATA));
            continue;
        }
        ASSERT_TRUE(Decode(encoded, &decoded, &error)) << plain;
        EXPECT_EQ(decoded, FromText(plain));
    }
}

TEST(CryptBase64Test, WhiteSpaceIsSkippedAndPaddingMayBeLeftOut) {
    for (const char16_t* text : {u"Zm9v\r\nYmFy", u"  Zm9v YmFy\t", u"Z m 9 v\nY m F y\n", u"Zm9vYmFy\r\n"}) {
        Bytes decoded;
        DWORD error = 0;
        ASSERT_TRUE(Decode(text, &decoded, &error)) << hl::Utf16ToUtf8(text);
        EXPECT_EQ(decoded, FromText("foobar"));
    }
    Bytes decoded;
    DWORD error = 0;
    // Without its trailing '=', the text still gives the 5 bytes.
    ASSERT_TRUE(Decode(u"Zm9vYmE", &decoded, &error));
    EXPECT_EQ(decoded, FromText("fooba"));
}

TEST(CryptBase64Test, TextThatIsNotBase64IsInvalidData) {
    // The cases are characters outside the standard alphabet, the URL-safe alphabet, leftover
    // characters too few to make a byte, data after padding, too much padding, padding first,
    // whitespace alone, and a trailing character outside the alphabet.
    for (const char16_t* text : {u"Zm9v!", u"Zm9v-_8=", u"Z", u"Zm9vY", u"Zg==Zg==", u"Zg===", u"=Zg", u" \r\n",
                                 u"Zm9v\x00e9"}) {
        Bytes decoded;
        DWORD error = 0;
        EXPECT_FALSE(Decode(text, &decoded, &error)) << hl::Utf16ToUtf8(text);
        EXPECT_EQ(error, DWORD(ERROR_INVALID_DATA)) << hl::Utf16ToUtf8(text);
    }
}

TEST(CryptBase64Test, AShortBufferAsksForMoreData) {
    BYTE buffer[8] = {};
    // Eight characters decode to 6 bytes, so a 5-byte buffer fails and reports 6.
    DWORD size = 5;
    EXPECT_EQ(Failure(CryptStringToBinaryW(u"Zm9vYmFy", 0, CRYPT_STRING_BASE64, buffer, &size, nullptr, nullptr)),
              DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(size, 6u);
    // Only the given characters count, NUL or not.
    size = sizeof buffer;
    ASSERT_TRUE(CryptStringToBinaryW(u"Zm9vYmFy", 4, CRYPT_STRING_BASE64, buffer, &size, nullptr, nullptr));
    EXPECT_EQ(Bytes(buffer, buffer + size), FromText("foo"));

    EXPECT_EQ(Failure(CryptStringToBinaryW(nullptr, 0, CRYPT_STRING_BASE64, buffer, &size, nullptr, nullptr)),
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Failure(CryptStringToBinaryW(u"Zm9v", 0, 0x4 /* HEX */, buffer, &size, nullptr, nullptr)),
              DWORD(ERROR_NOT_SUPPORTED));

    WCHAR text[8];
    // Six bytes encode to 8 characters, and with the NUL they need 9, one more than the buffer
    // holds.
    DWORD length = 8;
    EXPECT_EQ(Failure(CryptBinaryToStringW(FromText("foobar").data(), 6, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                           text, &length)),
              DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(length, 9u);
}

TEST(CryptBase64Test, EncodedLinesBreakAfterSixtyFourCharacters) {
    // 48 bytes give 48 / 3 * 4 = 64 characters, and each group of three 0xFF bytes encodes to four
    // '/'.
    const Bytes block(48, 0xFF);  // exactly one line of 64 characters
    const std::u16string line(64, u'/');
    EXPECT_EQ(Encode(block, CRYPT_STRING_BASE64), line + u"\r\n");
    EXPECT_EQ(Encode(block, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR), line + u"\n");
    Bytes more = block;
    more.push_back(0xFF);
    // The 49th byte starts a second line with its own padded group, and that last line also ends
    // in a break. With NOCRLF there are no breaks at all.
    EXPECT_EQ(Encode(more, CRYPT_STRING_BASE64), line + u"\r\n/w==\r\n");
    EXPECT_EQ(Encode(more, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF), line + u"/w==");

    // Every byte value survives the round trip, line breaks included.
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<BYTE>(i));
    Bytes decoded;
    DWORD error = 0;
    ASSERT_TRUE(Decode(Encode(all, CRYPT_STRING_BASE64), &decoded, &error));
    EXPECT_EQ(decoded, all);
}

}  // namespace
