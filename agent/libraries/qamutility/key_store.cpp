#include "qamutility/key_store.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "held_folder.h"
#include "hl/trusted_paths.h"
#include "qamutility/crypt_handles.h"
#include "qamutility/file_utils.h"
#include "qamutility/security_descriptors.h"
#include "win32/files.h"
#include "win32/security.h"
#include "win32/shlobj.h"
#include "win32/wincrypt.h"

namespace {

constexpr char16_t kStoreFile[] = u"/keystore";
// Root alone may read and write the store: generic read and write for LocalSystem, nobody else.
constexpr char16_t kStoreSecurity[] = u"O:SYG:SYD:P(A;;FRFW;;;SY)";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool FromHex(std::string_view hex, BYTE* out, size_t size) {
    if (hex.size() != size * 2) return false;
    for (size_t i = 0; i < size; ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    return true;
}

void AppendHex(std::string& text, const BYTE* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
}

std::u16string StoreFolder() {
    std::u16string folder;
    if (HRESULT hr = qam::AgentDataFolder(&folder); FAILED(hr)) SetLastError(static_cast<DWORD>(hr));
    return folder;
}

struct RandomBuffer {
    BYTE* data;
    size_t size;
};

// Fills every buffer from one provider. 0 or the error.
DWORD RandomBytes(std::initializer_list<RandomBuffer> buffers) {
    CryptProviderHandle provider;
    if (!CryptAcquireContextW(&provider.handle, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return GetLastError();
    for (const RandomBuffer& buffer : buffers)
        if (!CryptGenRandom(provider.handle, static_cast<DWORD>(buffer.size), buffer.data)) return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace

const WipedBytes* KeyStore::Find(const KeyIdentifier& id) const {
    auto found = m_keys.find(id);
    return found == m_keys.end() ? nullptr : &found->second;
}

const WipedBytes* KeyStore::Current(KeyIdentifier* id) const {
    if (!m_hasCurrent) return nullptr;
    if (id) *id = m_currentId;
    return Find(m_currentId);
}

void KeyStore::AddKey(const KeyIdentifier& id, const BYTE* key, size_t size) {
    m_keys[id] = WipedBytes(key, size);
    if (!m_hasCurrent) {
        m_currentId = id;
        m_hasCurrent = true;
    }
}

void KeyStore::SetLegacy(const BYTE* key, size_t size) { m_legacy = WipedBytes(key, size); }

// The text is read in place: streams and growing strings would leave copies of the keys behind in
// memory that nobody wipes.
bool KeyStore::Parse(const std::string& text) {
    WipedBytes key(kKeyStoreKeyBytes);
    const char* const end = text.data() + text.size();
    for (const char* line = text.data(); line < end;) {
        const char* lineEnd = std::find(line, end, '\n');
        std::string_view words[4];
        size_t count = 0;
        for (const char* p = line; p < lineEnd;) {
            while (p < lineEnd && IsBlank(*p)) ++p;
            const char* word = p;
            while (p < lineEnd && !IsBlank(*p)) ++p;
            if (p == word) break;
            if (count == 4) return false;
            words[count++] = std::string_view(word, static_cast<size_t>(p - word));
        }
        if (count == 3 && words[0] == "key") {
            KeyIdentifier id;
            if (!FromHex(words[1], id.data(), id.size()) || !FromHex(words[2], key.data(), key.size())) return false;
            AddKey(id, key.data(), key.size());
        } else if (count == 2 && words[0] == "legacy") {
            if (!FromHex(words[1], key.data(), key.size())) return false;
            SetLegacy(key.data(), key.size());
        } else if (count != 0) {
            return false;
        }
        line = lineEnd + 1;
    }
    return true;
}

std::string KeyStore::Serialize() const {
    // Sized once, so no copy of the keys is left behind in a buffer the string outgrew.
    constexpr size_t kKeyLine = 4 + 2 * kKeyIdentifierBytes + 1 + 2 * kKeyStoreKeyBytes + 1;
    constexpr size_t kLegacyLine = 7 + 2 * kKeyStoreKeyBytes + 1;
    std::string text;
    text.reserve(m_keys.size() * kKeyLine + kLegacyLine);
    auto appendKey = [&](const KeyIdentifier& id, const WipedBytes& key) {
        text += "key ";
        AppendHex(text, id.data(), id.size());
        text += ' ';
        AppendHex(text, key.data(), key.size());
        text += '\n';
    };
    if (m_hasCurrent) appendKey(m_currentId, m_keys.at(m_currentId));
    for (const auto& [id, key] : m_keys)
        if (!m_hasCurrent || id != m_currentId) appendKey(id, key);
    if (!m_legacy.empty()) {
        text += "legacy ";
        AppendHex(text, m_legacy.data(), m_legacy.size());
        text += '\n';
    }
    return text;
}

std::u16string KeyStorePath() {
    std::u16string folder = StoreFolder();
    return folder.empty() ? folder : folder + kStoreFile;
}

DWORD LoadKeyStore(KeyStore& store) {
    std::u16string path = KeyStorePath();
    if (path.empty()) return GetLastError();
    // Only a store that root alone made and can change holds keys root may use: one planted by
    // another user would have root protect secrets with that user's key.
    HANDLE file = hl::OpenRootOnlyFile(path.c_str());
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
    std::string text(kKeyStoreMaxBytes + 1, '\0');
    DWORD total = 0, read = 0;
    DWORD error = ERROR_SUCCESS;
    while (total < text.size()) {
        if (!ReadFile(file, text.data() + total, static_cast<DWORD>(text.size()) - total, &read, nullptr)) {
            error = GetLastError();
            break;
        }
        if (read == 0) break;
        total += read;
    }
    CloseHandle(file);
    if (error == ERROR_SUCCESS && total > kKeyStoreMaxBytes) error = ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS) {
        text.resize(total);  // shrinking keeps the one buffer, which is wiped below
        if (!store.Parse(text)) error = ERROR_INVALID_DATA;
    }
    WipeMemory(text.data(), text.size());
    return error;
}

DWORD CreateKeyStore() {
    std::u16string folder = StoreFolder();
    if (folder.empty()) return GetLastError();
    qam::HeldFolder held;
    if (!held.Open(folder, nullptr)) return GetLastError();

    KeyStore store;
    KeyIdentifier id;
    WipedBytes key(kKeyStoreKeyBytes), legacy(kKeyStoreKeyBytes);
    if (DWORD error = RandomBytes({{id.data(), id.size()}, {key.data(), key.size()}, {legacy.data(), legacy.size()}}))
        return error;
    store.AddKey(id, key.data(), key.size());
    store.SetLegacy(legacy.data(), legacy.size());

    qam::LocalSecurityDescriptor descriptor(qam::SecurityDescriptorFromSddl(kStoreSecurity));
    if (!descriptor.Valid()) return GetLastError();
    // Made through the held folder with no access for anyone but root from its first moment: a
    // process that opened it any earlier would keep reading it.
    std::u16string path = held.Path() + kStoreFile;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = ERROR_SUCCESS;

    std::string text = store.Serialize();
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        error = GetLastError();
    else if (written != text.size())
        error = ERROR_WRITE_FAULT;  // a short write reports no error of its own
    WipeMemory(text.data(), text.size());
    CloseHandle(file);
    // A half-written store would lock out every secret made later; leave none behind.
    if (error != ERROR_SUCCESS) DeleteFileW(path.c_str());
    return error;
}
