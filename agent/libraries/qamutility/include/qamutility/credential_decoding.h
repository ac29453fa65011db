// Decoding of the protected secrets that task XML carries: base64 text of an encrypted blob.
//
// Current blob form (offsets in bytes, n = total length, at least 83):
//   0      2   format version, little-endian, 3
//   2      16  initialisation vector (AES-CBC)
//   18     n-82 ciphertext, PKCS#7 padded
//   n-64   32  HMAC-SHA-256 of bytes 0 .. n-65, keyed with the AES key
//   n-32   32  key identifier in the key store
// Legacy form: the whole blob is ciphertext for the key store's legacy key (zero IV).
//
// The agent's extension module of other platforms does not exist on Linux: the built-in
// decryption with the key store always serves.
#pragma once

#include <string>

#include "qamutility/key_store.h"
#include "qamutility/wipe.h"
#include "win32/types.h"

constexpr WORD kCredentialBlobVersion = 3;
constexpr size_t kCredentialIvBytes = 16;
constexpr size_t kCredentialHmacBytes = 32;
constexpr size_t kCredentialHeaderBytes = 2 + kCredentialIvBytes;
constexpr size_t kCredentialTrailerBytes = kCredentialHmacBytes + kKeyIdentifierBytes;
constexpr size_t kCredentialMinBlobBytes = kCredentialHeaderBytes + kCredentialTrailerBytes + 1;  // 83

// Decryption flags: a blob that fails as the current form may be tried as a legacy blob; a missing
// key is reported as ERROR_FILE_NOT_FOUND rather than as bad data.
constexpr DWORD kDecryptAllowLegacy = 0x40000;
constexpr DWORD kDecryptReportMissingKey = 0x80000000u;

// A decrypted value equal to this text (UTF-16LE bytes) stands for an empty value.
inline constexpr char16_t kCredentialEmptyMarker[] = u"Qam_{DCD358D3-84F7-4327-910C-B9DA53A26A05}";

// Base64 text to the plain wide string. False with the cause as last error (87 invalid input, the
// decoder's HRESULT, or the decryption status); never throws; logs under "CryptHelper".
bool DecryptBase64String(LPCWSTR text, std::u16string& value);

// The built-in decryption with the agent's key store. ERROR_SUCCESS and the plain bytes, or the
// status: 87 invalid input, NTE_BAD_DATA bad data or failed integrity check, 1359 no provider or
// no legacy key, 2 missing key when asked to report it, otherwise the provider's error. On
// failure the output is empty.
DWORD DecryptProtectedData(const BYTE* data, DWORD size, DWORD flags, WipedBytes& plain);
// The same with a given key store, for callers that hold one.
DWORD DecryptProtectedData(const KeyStore& store, const BYTE* data, DWORD size, DWORD flags, WipedBytes& plain);

// A plain-text key blob for the AES provider holding key (16, 24 or 32 bytes).
WipedBytes AesKeyBlob(const WipedBytes& key);
