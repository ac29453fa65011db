// `hearthline protect [--legacy]`: turns a secret read from standard input into the base64 text
// that a task's "password_80", "password" or "logonPassword" carries. The secret never appears on
// the command line, where every user of the machine could read it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qamutility/credential_decoding.h"
#include "qamutility/crypt_handles.h"
#include "qamutility/errortext.h"
#include "qamutility/key_store.h"
#include "qamutility/wipe.h"
#include "result_output.h"
#include "subcommand.h"
#include "win32/core.h"
#include "win32/wincrypt.h"

namespace hearthline {

namespace {

constexpr char kName[] = "protect";
constexpr char kUsage[] =
    "usage: hearthline protect [--legacy] < SECRET\n"
    "\n"
    "Reads a secret from standard input (one final line break is dropped), encrypts it as UTF-16LE\n"
    "with the agent's key store and prints the base64 text to put into a task. An empty secret\n"
    "is protected as the empty marker.\n"
    "\n"
    "  --legacy   the legacy form: the whole blob is ciphertext for the store's legacy key\n";

// Secrets longer than this are not passwords.
constexpr size_t kMaxSecretBytes = 64 * 1024;

// Prints what failed, with the system's error text and code, and returns exit status 1.
int Fail(const char* what, DWORD error) {
    std::fprintf(stderr, "hearthline protect: %s: %s (0x%08X)\n", what, Utf8(GetErrorText(error, 0, 1033)).c_str(),
                 static_cast<unsigned>(error));
    return 1;
}

// The secret as UTF-16LE bytes.
bool ReadSecret(WipedBytes& plain) {
    // Reading one byte over the limit makes an over-long secret show up as size > kMaxSecretBytes,
    // instead of being cut short without notice.
    WipedBytes input(kMaxSecretBytes + 1);
    size_t size = std::fread(input.data(), 1, input.size(), stdin);
    if (size > kMaxSecretBytes) return false;
    // A final "\n" and then a "\r" before it are dropped, so "pw\n", "pw\r\n" and "pw\r" all give
    // "pw".
    if (size > 0 && input.data()[size - 1] == '\n') --size;
    if (size > 0 && input.data()[size - 1] == '\r') --size;
    std::u16string wide;
    // An empty secret, even one that was only a line break, is protected as
    // kCredentialEmptyMarker.
    if (size == 0) {
        wide = kCredentialEmptyMarker;
    } else {
        const LPCSTR text = reinterpret_cast<LPCSTR>(input.data());
        // The first call measures and the second converts. MB_ERR_INVALID_CHARS makes invalid
        // UTF-8 fail rather than be replaced.
        int characters = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(size), nullptr, 0);
        if (characters <= 0) return false;
        wide.assign(static_cast<size_t>(characters), u'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(size), wide.data(), characters);
    }
    plain = Utf16LittleEndianBytes(wide.data(), wide.size());
    // The temporary UTF-16 copy is wiped; from here on only plain holds the secret.
    WipeString(wide);
    return true;
}

// Encrypts plain in place (as one final block) into cipher.
bool Encrypt(HCRYPTKEY key, const WipedBytes& plain, std::vector<BYTE>& cipher) {
    DWORD length = static_cast<DWORD>(plain.size());
    // With no buffer, the call only reports the padded length. For example, 16 plain bytes with
    // the AES key ask for 32.
    if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0)) return false;
    WipedBytes buffer(length);
    std::memcpy(buffer.data(), plain.data(), plain.size());
    // CryptEncrypt reads length as the input size and overwrites it with the output size, so
    // length is reset to the plain size. The buffer keeps the padded size so that the final block
    // fits.
    length = static_cast<DWORD>(plain.size());
    if (!CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) return false;
    cipher.assign(buffer.data(), buffer.data() + length);
    return true;
}

int RunProtect(const std::vector<std::string>& args) {
    bool legacy = false;
    for (const std::string& arg : args) {
        if (arg == "--legacy")
            legacy = true;
        else
            return UsageError(kName, "unknown argument '" + arg + "' (the secret is read from standard input)");
    }
    KeyStore store;
    DWORD error = LoadKeyStore(store);
    // The store is refused unless it meets every condition listed in this message.
    if (error == ERROR_ACCESS_DENIED)
        return Fail(("the key store " + Utf8(KeyStorePath()) +
                     " is refused: only root may use it, and only as a regular file owned by root, with one link, no "
                     "access for group or others, in folders no other user can change")
                        .c_str(),
                    error);
    if (error != ERROR_SUCCESS) return Fail("cannot read the key store (make one with 'hearthline keys init')", error);
    KeyIdentifier id;
    // Current also gives the key's identifier, which ends the new-form blob. The legacy form
    // carries no identifier.
    const WipedBytes* keyBytes = legacy ? store.Legacy() : store.Current(&id);
    if (!keyBytes) return Fail(legacy ? "the key store holds no legacy key" : "the key store holds no key", ERROR_NOT_FOUND);

    WipedBytes plain;
    if (!ReadSecret(plain)) return Fail("the secret on standard input is not UTF-8 text of at most 64 KiB", ERROR_INVALID_DATA);

    CryptProviderHandle provider;
    CryptKeyHandle key;
    WipedBytes keyBlob = AesKeyBlob(*keyBytes);
    // CRYPT_VERIFYCONTEXT needs no stored key container; the AES key comes only from the imported
    // blob.
    if (!CryptAcquireContextW(&provider.handle, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
        !CryptImportKey(provider.handle, keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0, 0, &key.handle))
        return Fail("cannot use the AES provider", GetLastError());

    std::vector<BYTE> blob;
    if (legacy) {
        if (!Encrypt(key.handle, plain, blob)) return Fail("cannot encrypt", GetLastError());
    } else {
        // The new form is the version (2 bytes, low byte first), then the IV, the ciphertext, an
        // HMAC over everything before it, and last the key identifier.
        BYTE iv[kCredentialIvBytes];
        // A fresh random IV is made for each secret and set on the key before encrypting.
        if (!CryptGenRandom(provider.handle, sizeof(iv), iv) || !CryptSetKeyParam(key.handle, KP_IV, iv, 0))
            return Fail("cannot make an initialisation vector", GetLastError());
        std::vector<BYTE> cipher;
        if (!Encrypt(key.handle, plain, cipher)) return Fail("cannot encrypt", GetLastError());
        blob.push_back(static_cast<BYTE>(kCredentialBlobVersion & 0xFF));
        blob.push_back(static_cast<BYTE>(kCredentialBlobVersion >> 8));
        blob.insert(blob.end(), iv, iv + sizeof(iv));
        blob.insert(blob.end(), cipher.begin(), cipher.end());
        CryptHashHandle hmac;
        // HMAC-SHA-256, keyed with the same imported AES key that encrypts.
        HMAC_INFO info{CALG_SHA_256, nullptr, 0, nullptr, 0};
        BYTE mac[kCredentialHmacBytes];
        DWORD macSize = sizeof(mac);
        if (!CryptCreateHash(provider.handle, CALG_HMAC, key.handle, 0, &hmac.handle) ||
            !CryptSetHashParam(hmac.handle, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0) ||
            !CryptHashData(hmac.handle, blob.data(), static_cast<DWORD>(blob.size()), 0) ||
            !CryptGetHashParam(hmac.handle, HP_HASHVAL, mac, &macSize, 0))
            return Fail("cannot compute the HMAC", GetLastError());
        blob.insert(blob.end(), mac, mac + macSize);
        blob.insert(blob.end(), id.begin(), id.end());
    }

    // Two calls again: the first gets the character count and the second writes. NOCRLF keeps the
    // base64 on one line.
    DWORD characters = 0;
    if (!CryptBinaryToStringW(blob.data(), static_cast<DWORD>(blob.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                              nullptr, &characters))
        return Fail("cannot encode the blob", GetLastError());
    std::u16string text(characters, u'\0');
    if (!CryptBinaryToStringW(blob.data(), static_cast<DWORD>(blob.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                              text.data(), &characters))
        return Fail("cannot encode the blob", GetLastError());
    // After the writing call, the count leaves out the terminating null, so resize drops it.
    text.resize(characters);
    std::string narrow(text.begin(), text.end());  // base64 is ASCII
    std::printf("%s\n", narrow.c_str());
    return 0;
}

const SubCommand kProtect{kName, "encrypt a secret from standard input for a task", kUsage, &RunProtect};
const SubCommandRegistration kRegistration(kProtect);

}  // namespace

}  // namespace hearthline
