// The agent's key store: the AES keys that protected task fields are made with, by their 32-byte
// key identifier, and the one legacy key. It is one file under the machine-state root,
// "<common application data>/Tollan/Tollan Agent/keystore", created for root alone (mode 0600).
//
// The file is text, one entry a line, each value in hexadecimal:
//   key <identifier, 32 bytes> <AES-256 key, 32 bytes>     (the first one protects new secrets)
//   legacy <AES-256 key, 32 bytes>
// Nothing is built into the program: every key, the legacy key included, is made at random when
// the store is created (`hearthline keys init`).
#pragma once

#include <array>
#include <map>
#include <string>

#include "qamutility/wipe.h"
#include "win32/types.h"

constexpr size_t kKeyIdentifierBytes = 32;
constexpr size_t kKeyStoreKeyBytes = 32;
// A store larger than this is not a store the agent wrote.
constexpr DWORD kKeyStoreMaxBytes = 64 * 1024;

using KeyIdentifier = std::array<BYTE, kKeyIdentifierBytes>;

class KeyStore {
public:
    KeyStore() = default;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // The key for an identifier, or null.
    const WipedBytes* Find(const KeyIdentifier& id) const;
    const WipedBytes* Legacy() const { return m_legacy.empty() ? nullptr : &m_legacy; }
    // The key new secrets are protected with (the first in the file), or null.
    const WipedBytes* Current(KeyIdentifier* id) const;

    // Reads the store's text; false for a text that is not a well-formed store.
    bool Parse(const std::string& text);
    std::string Serialize() const;

    void AddKey(const KeyIdentifier& id, const BYTE* key, size_t size);
    void SetLegacy(const BYTE* key, size_t size);

private:
    std::map<KeyIdentifier, WipedBytes> m_keys;
    KeyIdentifier m_currentId{};
    bool m_hasCurrent = false;
    WipedBytes m_legacy;
};

// The store's path below the machine-state root; empty (and the last error set) when the common
// application data folder cannot be found.
std::u16string KeyStorePath();

// ERROR_SUCCESS, or the error of reading it (ERROR_FILE_NOT_FOUND when there is no store,
// ERROR_INVALID_DATA for a file that is not a store).
DWORD LoadKeyStore(KeyStore& store);

// Makes a fresh store with one key and a legacy key. ERROR_FILE_EXISTS when a store exists: a
// store is never overwritten, since secrets made with its keys would become unreadable.
DWORD CreateKeyStore();
