/*
 * Opens and closes the provider handles that every other call checks, and fills buffers with
 * random bytes from OpenSSL. Only the AES provider type in verify-context mode is accepted, so a
 * handle carries no key container, only its flags.
 */
#include <openssl/rand.h>

#include "crypto_objects.h"
#include "hl/faults.h"

using namespace hl::crypto;

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
    uint32_t injected = 0;
    // An injected failure returns before *phProv is cleared.
    if (hl::TakeFault("CryptAcquireContextW", &injected)) return Fail(injected);
    if (!phProv) return Fail(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    constexpr DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET |
                            CRYPT_SILENT;
    if (dwFlags & ~known) return Fail(NTE_BAD_FLAGS);

    // A named provider must match MS_ENH_RSA_AES_PROV_W, compared case-insensitively, and the type
    // must be PROV_RSA_AES. With no name, only the type is checked, and a wrong type reports
    // NTE_PROV_TYPE_NOT_DEF.
    if (szProvider && *szProvider) {
        if (lstrcmpiW(szProvider, MS_ENH_RSA_AES_PROV_W) != 0) return Fail(NTE_KEYSET_NOT_DEF);
        if (dwProvType != PROV_RSA_AES) return Fail(NTE_BAD_PROV_TYPE);
    } else if (dwProvType != PROV_RSA_AES) {
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    }

    // Key containers would need a key store of the provider's own; the system only ever asks for
    // ephemeral key sets and keeps its keys elsewhere.
    if (dwFlags & CRYPT_DELETEKEYSET) return Fail(NTE_BAD_KEYSET);
    // Without CRYPT_VERIFYCONTEXT, a request for a new key set is reported as unsupported and any
    // other request as a missing key set. CRYPT_NEWKEYSET together with CRYPT_VERIFYCONTEXT
    // passes.
    if ((dwFlags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT)
        return Fail((dwFlags & CRYPT_NEWKEYSET) ? ERROR_NOT_SUPPORTED : NTE_BAD_KEYSET);
    if (szContainer && *szContainer) return Fail(NTE_BAD_FLAGS);

    auto provider = std::make_shared<CryptProvider>();
    provider->flags = dwFlags;
    *phProv = Register(std::move(provider));
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // Flags are checked first, so a call with flags leaves the handle registered.
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (!Unregister<CryptProvider>(hProv)) return Fail(NTE_BAD_UID);
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    if (!Find<CryptProvider>(hProv)) return Fail(NTE_BAD_UID);
    // Zero bytes succeed even with a null buffer.
    if (dwLen == 0) return TRUE;
    if (!pbBuffer) return Fail(ERROR_INVALID_PARAMETER);
    // RAND_bytes takes an int: large requests go in slices.
    for (DWORD done = 0; done < dwLen;) {
        // A slice of 2^30 bytes fits an int. A request of 0x50000000 bytes goes as 0x40000000 and
        // then 0x10000000.
        const DWORD slice = dwLen - done > 0x40000000u ? 0x40000000u : dwLen - done;
        if (RAND_bytes(pbBuffer + done, static_cast<int>(slice)) != 1) return Fail(NTE_FAIL);
        done += slice;
    }
    return TRUE;
}
