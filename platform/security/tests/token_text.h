// What tests read from tokens, as text.
#pragma once

#include <string>
#include <vector>

#include "win32/security.h"

namespace security_test {

// Renders a SID in string form, or "(invalid)" when conversion fails; the text is copied out
// before LocalFree releases it.
inline std::u16string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return u"(invalid)";
    std::u16string out = text;
    LocalFree(text);
    return out;
}

// A variable-sized token information block, read with the size probe callers use.
inline std::vector<BYTE> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS type) {
    // The first call passes no buffer to learn the size; a success or any error other than
    // ERROR_INSUFFICIENT_BUFFER yields an empty vector, which callers treat as no information.
    DWORD size = 0;
    if (GetTokenInformation(token, type, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::vector<BYTE> info(size);
    if (!GetTokenInformation(token, type, info.data(), size, &size)) return {};
    return info;
}

inline std::u16string TokenUserText(HANDLE token) {
    std::vector<BYTE> info = TokenInfo(token, TokenUser);
    // "(none)" marks a failed query so tests can compare it as text.
    return info.empty() ? u"(none)" : SidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

inline std::vector<std::u16string> TokenGroupTexts(HANDLE token) {
    std::vector<std::u16string> out;
    std::vector<BYTE> info = TokenInfo(token, TokenGroups);
    if (info.empty()) return out;
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(info.data());
    // Each group's SID is rendered in the order the token reports them; a failed query gives an
    // empty list.
    for (DWORD i = 0; i < groups->GroupCount; ++i) out.push_back(SidText(groups->Groups[i].Sid));
    return out;
}

inline std::u16string IntegrityText(HANDLE token) {
    std::vector<BYTE> info = TokenInfo(token, TokenIntegrityLevel);
    return info.empty() ? u"(none)" : SidText(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(info.data())->Label.Sid);
}

inline DWORD TokenDword(HANDLE token, TOKEN_INFORMATION_CLASS type) {
    // Suits fixed four-byte classes only: the single call passes a DWORD buffer, and any failure
    // returns 0xFFFFFFFF.
    DWORD value = 0xFFFFFFFF, size = 0;
    if (!GetTokenInformation(token, type, &value, sizeof value, &size)) return 0xFFFFFFFF;
    return value;
}

}  // namespace security_test
