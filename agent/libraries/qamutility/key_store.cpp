#include "qamutility/key_store.h"

#include <initializer_list>
#include <sstream>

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

bool FromHex(const std::string& hex, BYTE* out, size_t size) {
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

bool KeyStore::Parse(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    WipedBytes key(kKeyStoreKeyBytes);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, first, second, extra;
        words >> kind >> first >> second >> extra;
        bool ok = false;
        if (kind == "key" && extra.empty()) {
            KeyIdentifier id;
            ok = FromHex(first, id.data(), id.size()) && FromHex(second, key.data(), key.size());
            if (ok) AddKey(id, key.data(), key.size());
        } else if (kind == "legacy" && second.empty()) {
            ok = FromHex(first, key.data(), key.size());
            if (ok) SetLegacy(key.data(), key.size());
        } else if (kind.empty()) {
            ok = true;
        }
        WipeMemory(line.data(), line.size());
        WipeMemory(first.data(), first.size());
        WipeMemory(second.data(), second.size());
        if (!ok) return false;
    }
    return true;
}

std::string KeyStore::Serialize() const {
    std::string text;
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
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (error == ERROR_SUCCESS && (total > kKeyStoreMaxBytes || !store.Parse(text.substr(0, total))))
        error = ERROR_INVALID_DATA;
    WipeMemory(text.data(), text.size());
    return error;
}

DWORD CreateKeyStore() {
    std::u16string folder = StoreFolder();
    if (folder.empty()) return GetLastError();
    int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        return static_cast<DWORD>(made);

    KeyStore store;
    KeyIdentifier id;
    WipedBytes key(kKeyStoreKeyBytes), legacy(kKeyStoreKeyBytes);
    if (DWORD error = RandomBytes({{id.data(), id.size()}, {key.data(), key.size()}, {legacy.data(), legacy.size()}}))
        return error;
    store.AddKey(id, key.data(), key.size());
    store.SetLegacy(legacy.data(), legacy.size());

    qam::LocalSecurityDescriptor descriptor(qam::SecurityDescriptorFromSddl(kStoreSecurity));
    if (!descriptor.Valid()) return GetLastError();
    std::u16string path = folder + kStoreFile;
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
