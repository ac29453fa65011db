// Base64 text (CryptStringToBinaryW): any text decodes or is refused with ERROR_INVALID_DATA; the
// measuring pass and the decoding pass agree, a short buffer asks for more, and what decodes
// encodes and decodes again to the same bytes. Each input byte is one character of the text.
#include <cstdint>
#include <string>
#include <vector>

#include "win32/wincrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::u16string text(data, data + size);
    const DWORD length = static_cast<DWORD>(text.size());
    DWORD needed = 0;
    if (!CryptStringToBinaryW(text.data(), length, CRYPT_STRING_BASE64, nullptr, &needed, nullptr, nullptr)) {
        if (length == 0) return 0;  // a length of 0 reads up to a NUL the empty text lacks
        if (GetLastError() != ERROR_INVALID_DATA) __builtin_trap();
        return 0;
    }
    if (needed > length) __builtin_trap();
    std::vector<BYTE> bytes(needed + 1);
    DWORD got = needed;
    if (!CryptStringToBinaryW(text.data(), length, CRYPT_STRING_BASE64, bytes.data(), &got, nullptr, nullptr) ||
        got != needed)
        __builtin_trap();
    if (needed > 0) {
        DWORD shortSize = needed - 1;
        if (CryptStringToBinaryW(text.data(), length, CRYPT_STRING_BASE64, bytes.data(), &shortSize, nullptr,
                                 nullptr) ||
            GetLastError() != ERROR_MORE_DATA || shortSize != needed)
            __builtin_trap();
    }

    DWORD chars = 0;
    if (!CryptBinaryToStringW(bytes.data(), needed, CRYPT_STRING_BASE64, nullptr, &chars)) __builtin_trap();
    std::u16string encoded(chars, u'\0');
    if (!CryptBinaryToStringW(bytes.data(), needed, CRYPT_STRING_BASE64, encoded.data(), &chars)) __builtin_trap();
    encoded.resize(chars);
    std::vector<BYTE> again(needed + 1);
    DWORD againSize = needed + 1;
    if (!CryptStringToBinaryW(encoded.data(), chars, CRYPT_STRING_BASE64, again.data(), &againSize, nullptr,
                              nullptr) ||
        againSize != needed || !std::equal(bytes.begin(), bytes.begin() + needed, again.begin()))
        __builtin_trap();
    return 0;
}
