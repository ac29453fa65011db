// CryptoAPI as the system uses it: the "Microsoft Enhanced RSA and AES Cryptographic Provider"
// with ephemeral (verify-context) key sets, AES keys imported as plain-text key blobs, AES-CBC with
// PKCS#7 padding, SHA-2 hashes and HMACs, random bytes, and base64 conversion.
//
// Behaviour of this implementation:
// - Only CRYPT_VERIFYCONTEXT contexts exist: there are no persisted key containers, so opening one
//   by name fails with NTE_BAD_KEYSET and creating one with ERROR_NOT_SUPPORTED.
// - Keys come from PLAINTEXTKEYBLOB only: CALG_AES_128/192/256 (16, 24 or 32 bytes), or CALG_RC2
//   with CRYPT_IPSEC_HMAC_KEY for HMAC keys of any length. RC2 is not offered as a cipher: such a
//   key fails CryptEncrypt and CryptDecrypt with NTE_BAD_ALGID.
// - Cipher modes CRYPT_MODE_CBC (the default) and CRYPT_MODE_ECB, PKCS5_PADDING. After a final
//   block the key starts again from its IV, as CryptoAPI does.
// - Hashes: CALG_SHA_256, CALG_SHA_384, CALG_SHA_512, CALG_SHA1, and CALG_HMAC over any of them.
//   An HMAC is keyed with the key's bytes; HMAC_INFO with its own inner or outer strings is not
//   offered (ERROR_NOT_SUPPORTED).
// - Failures set the thread's last error to the CryptoAPI code and return FALSE.
// - Key bytes, cipher state and buffers of plain bytes that the layer holds are wiped before
//   their memory is released.
#pragma once

#include "win32/core.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

// ---- providers ------------------------------------------------------------------------------------
#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24
#define MS_ENH_RSA_AES_PROV_W u"Microsoft Enhanced RSA and AES Cryptographic Provider"

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040

// Codes of CryptoAPI that win32/errors.h does not list.

// A provider other than the AES one gives NTE_KEYSET_NOT_DEF; another provider type
// NTE_PROV_TYPE_NOT_DEF (NTE_BAD_PROV_TYPE when the AES provider is named with another type).
HL_API BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                                 DWORD dwFlags);
HL_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
HL_API BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// ---- algorithms -------------------------------------------------------------------------------------
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_DATA_ENCRYPT (3 << 13)
#define ALG_TYPE_ANY 0
#define ALG_TYPE_BLOCK (3 << 9)
#define CALG_RC2 (ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 2)
#define CALG_AES_128 (ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 14)
#define CALG_AES_192 (ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 15)
#define CALG_AES_256 (ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 16)
#define CALG_SHA1 (ALG_CLASS_HASH | ALG_TYPE_ANY | 4)
#define CALG_HMAC (ALG_CLASS_HASH | ALG_TYPE_ANY | 9)
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#define CALG_SHA_384 (ALG_CLASS_HASH | ALG_TYPE_ANY | 13)
#define CALG_SHA_512 (ALG_CLASS_HASH | ALG_TYPE_ANY | 14)

// ---- keys -------------------------------------------------------------------------------------------
#define PLAINTEXTKEYBLOB 0x8
#define CUR_BLOB_VERSION 2
#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_IPSEC_HMAC_KEY 0x00000100

typedef struct _PUBLICKEYSTRUC {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

// A PLAINTEXTKEYBLOB is a BLOBHEADER, the key's length in bytes (DWORD) and the key bytes.
// Errors: another blob type NTE_BAD_TYPE, another version NTE_BAD_VER, an algorithm other than
// those above NTE_BAD_ALGID, a key length the algorithm does not take NTE_BAD_DATA, a blob shorter
// than its header or its key NTE_BAD_LEN, unknown flags NTE_BAD_FLAGS.
HL_API BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                           HCRYPTKEY* phKey);
HL_API BOOL CryptDestroyKey(HCRYPTKEY hKey);

#define KP_IV 1
#define KP_PADDING 3
#define KP_MODE 4
#define KP_ALGID 7
#define KP_BLOCKLEN 8
#define KP_KEYLEN 9
#define PKCS5_PADDING 1
#define CRYPT_MODE_CBC 1
#define CRYPT_MODE_ECB 2

// KP_IV takes the block size's bytes and restarts the chaining; KP_MODE and KP_PADDING a DWORD.
HL_API BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// KP_IV, KP_MODE, KP_PADDING, KP_ALGID, KP_BLOCKLEN and KP_KEYLEN (both in bits); a null pbData
// measures, a short buffer gives ERROR_MORE_DATA with the size needed.
HL_API BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);

// In place. Data that is not final must be whole blocks; a final block gets its padding added.
// pbData null measures (*pdwDataLen becomes the size of the result); a result larger than
// dwBufLen gives ERROR_MORE_DATA with the size needed. hHash, when given, hashes the plain bytes.
HL_API BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                         DWORD* pdwDataLen, DWORD dwBufLen);
// In place; whole blocks only (NTE_BAD_DATA otherwise). The final call checks and removes the
// padding of its last block (NTE_BAD_DATA when it is not valid PKCS#7) and *pdwDataLen becomes the
// plain length. hHash, when given, hashes the plain bytes.
HL_API BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                         DWORD* pdwDataLen);

// ---- hashes and HMACs ---------------------------------------------------------------------------------
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004
#define HP_HMAC_INFO 0x0005

typedef struct _HMAC_Info {
    ALG_ID HashAlgid;
    BYTE* pbInnerString;
    DWORD cbInnerString;
    BYTE* pbOuterString;
    DWORD cbOuterString;
} HMAC_INFO, *PHMAC_INFO;

// CALG_HMAC needs a key and, before any data, HP_HMAC_INFO naming its hash; the other algorithms
// take no key (NTE_BAD_KEY otherwise).
HL_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
HL_API BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// Data after the value was read gives NTE_BAD_HASH_STATE.
HL_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// HP_HASHVAL finishes the hash (later reads give the same value), HP_HASHSIZE and HP_ALGID are
// DWORDs; a null pbData measures, a short buffer gives ERROR_MORE_DATA with the size needed.
HL_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
HL_API BOOL CryptDestroyHash(HCRYPTHASH hHash);

// ---- base64 -------------------------------------------------------------------------------------------
#define CRYPT_STRING_BASE64 0x00000001
#define CRYPT_STRING_NOCRLF 0x40000000
#define CRYPT_STRING_NOCR 0x80000000

// Base64 text to bytes. cchString 0 means NUL-terminated. White space (space, tab, CR, LF) is
// skipped anywhere; the final '=' padding may be left out. A character outside the alphabet, data
// after the padding, a lone final character, or text without any data gives ERROR_INVALID_DATA.
// pbBinary null measures; a short buffer gives ERROR_MORE_DATA with *pcbBinary the size needed.
// Formats other than CRYPT_STRING_BASE64 give ERROR_NOT_SUPPORTED.
HL_API BOOL CryptStringToBinaryW(LPCWSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                 DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);
// Bytes to base64 text: lines of 64 characters each ended by CR LF, or by LF with
// CRYPT_STRING_NOCR, or one line without an end with CRYPT_STRING_NOCRLF. pszString null measures
// (the count includes the NUL); otherwise *pcchString becomes the length without the NUL, and a
// short buffer gives ERROR_MORE_DATA.
HL_API BOOL CryptBinaryToStringW(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPWSTR pszString,
                                 DWORD* pcchString);
