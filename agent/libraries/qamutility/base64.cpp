/*
 * Decodes base64 text into a WipedBytes buffer with CryptStringToBinaryW and reports any failure
 * as an HRESULT.
 */
#include "qamutility/base64.h"

#include "qamutility/agentlog.h"
#include "win32/wincrypt.h"

namespace {
// Puts a Win32 error code into the Win32 facility as a failure HRESULT, so error 87 (0x57) becomes
// 0x80070057.
HRESULT FromWin32(DWORD code) { return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu)); }
}  // namespace

HRESULT Base64Decode(LPCWSTR text, WipedBytes& bytes) {
    bytes.clear();
    DWORD size = 0;
    // This first call passes no buffer and only asks for the decoded size.
    if (!CryptStringToBinaryW(text, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
        HRESULT hr = FromWin32(GetLastError());
        LogSourceLineMessage(LOG_SEVERITY_WARNING, __FILE__, __LINE__, u"FAILED_RETURN %x", static_cast<DWORD>(hr));
        return hr;
    }
    WipedBytes decoded(size);
    if (!CryptStringToBinaryW(text, 0, CRYPT_STRING_BASE64, decoded.data(), &size, nullptr, nullptr))
        return FromWin32(GetLastError());
    decoded.shrink(size);
    bytes = std::move(decoded);
    return S_OK;
}
