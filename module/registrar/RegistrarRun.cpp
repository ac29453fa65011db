/*
 * Carries out a parsed registrar script against the registry. RunScript asks whether per-user
 * registration is on and opens one Writer for the whole run, transacted in that case. It then
 * hands each root's keys to a Runner, which recurses through sub-keys and either registers or
 * unregisters each one. Registry errors pass through Writer::Fail, which marks the run failed so
 * that the Writer's destructor rolls the transaction back.
 */
#include "RegistrarRun.h"

namespace registrar {

namespace {

// Registry access for one run: through a transaction where the system offers one (per-user
// registration), otherwise plain.
class Writer {
public:
    explicit Writer(bool useTransaction) {
        // CreateTransaction returns INVALID_HANDLE_VALUE on failure, so a transaction that cannot
        // be made leaves the Writer writing plainly.
        if (useTransaction) m_transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    }
    ~Writer() {
        if (Transacted()) {
            if (m_failed) RollbackTransaction(m_transaction);
            CloseHandle(m_transaction);
        }
    }
    // Untransacted writes are already in place, and a failed run is left to the destructor's
    // rollback, so both cases report S_OK here.
    HRESULT Commit() {
        if (!Transacted() || m_failed) return S_OK;
        return CommitTransaction(m_transaction) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    // Converts a registry status into an HRESULT and marks the run failed; every failed key
    // operation in Runner and RunScript returns through here.
    HRESULT Fail(LSTATUS rc) {
        m_failed = true;
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }

    LSTATUS Create(HKEY parent, const std::u16string& name, HKEY* key) {
        if (Transacted())
            return RegCreateKeyTransactedW(parent, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key,
                                           nullptr, m_transaction, nullptr);
        return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key, nullptr);
    }
    LSTATUS Open(HKEY parent, const std::u16string& name, HKEY* key) {
        if (Transacted())
            return RegOpenKeyTransactedW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, key, m_transaction, nullptr);
        return RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, key);
    }
    LSTATUS DeleteKey(HKEY parent, const std::u16string& name) {
        if (Transacted()) return RegDeleteKeyTransactedW(parent, name.c_str(), 0, 0, m_transaction, nullptr);
        return RegDeleteKeyExW(parent, name.c_str(), 0, 0);
    }
    // Removes a key with everything below it; a missing key is no failure.
    LSTATUS DeleteTree(HKEY parent, const std::u16string& name) {
        HKEY key;
        LSTATUS rc = Open(parent, name, &key);
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        // Always enumerates index 0, because each sub-key found is deleted before the next call,
        // so the list shrinks until ERROR_NO_MORE_ITEMS. A name that does not fit the
        // 256-character buffer returns an error and stops the walk.
        for (;;) {
            WCHAR sub[256];
            DWORD len = 256;
            rc = RegEnumKeyExW(key, 0, sub, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc == ERROR_SUCCESS) rc = DeleteTree(key, std::u16string(sub, len));
            if (rc != ERROR_SUCCESS) {
                RegCloseKey(key);
                return rc;
            }
        }
        RegCloseKey(key);
        return DeleteKey(parent, name);
    }

private:
    bool Transacted() const { return m_transaction != INVALID_HANDLE_VALUE; }

    HANDLE m_transaction = INVALID_HANDLE_VALUE;
    bool m_failed = false;
};

// REG_SZ counts its terminating null: 'abc' is written as (3 + 1) * 2 = 8 bytes. Any type other
// than REG_DWORD or REG_BINARY is written as REG_SZ.
LSTATUS SetValue(HKEY key, const char16_t* name, const Value& v) {
    switch (v.type) {
        case REG_DWORD:
            return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD));
        case REG_BINARY:
            return RegSetValueExW(key, name, 0, REG_BINARY, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
        default:
            return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                                  static_cast<DWORD>((v.text.size() + 1) * sizeof(WCHAR)));
    }
}

// A key whose information cannot be read counts as having no sub-keys.
bool HasSubKeys(HKEY key) {
    DWORD count = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS &&
           count > 0;
}

class Runner {
public:
    Runner(Writer& writer, bool registering) : m_w(writer), m_registering(registering) {}

    HRESULT Keys(HKEY parent, const std::vector<Key>& keys) {
        for (const Key& k : keys) {
            HRESULT hr = m_registering ? Register(parent, k) : Unregister(parent, k);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

private:
    // ForceRemove and Delete both go through DeleteTree first, which treats a missing key as
    // success.
    HRESULT Register(HKEY parent, const Key& k) {
        if (k.flag == KeyFlag::ForceRemove || k.flag == KeyFlag::Delete) {
            LSTATUS rc = m_w.DeleteTree(parent, k.name);
            if (rc != ERROR_SUCCESS) return m_w.Fail(rc);
            if (k.flag == KeyFlag::Delete) return S_OK;
        }
        HKEY key;
        LSTATUS rc = m_w.Create(parent, k.name, &key);
        if (rc != ERROR_SUCCESS) return m_w.Fail(rc);
        // A null value name writes the key's default value. Writes stop at the first failure, and
        // sub-keys are visited only after every value is set, while this key is still open as
        // their parent.
        if (k.defaultValue) rc = SetValue(key, nullptr, *k.defaultValue);
        for (size_t i = 0; rc == ERROR_SUCCESS && i < k.values.size(); ++i)
            rc = SetValue(key, k.values[i].first.c_str(), k.values[i].second);
        HRESULT hr = rc == ERROR_SUCCESS ? Keys(key, k.subkeys) : m_w.Fail(rc);
        RegCloseKey(key);
        return hr;
    }

    HRESULT Unregister(HKEY parent, const Key& k) {
        if (k.flag == KeyFlag::Delete) return S_OK;
        if (k.flag == KeyFlag::ForceRemove) {
            LSTATUS rc = m_w.DeleteTree(parent, k.name);
            return rc == ERROR_SUCCESS ? S_OK : m_w.Fail(rc);
        }
        HKEY key;
        LSTATUS rc = m_w.Open(parent, k.name, &key);
        if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
        if (rc != ERROR_SUCCESS) return m_w.Fail(rc);
        // Only the `val` values are removed by name, and a missing one is fine; the default value
        // is removed along with the key itself.
        for (const auto& named : k.values) {
            rc = RegDeleteValueW(key, named.first.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
                RegCloseKey(key);
                return m_w.Fail(rc);
            }
        }
        HRESULT hr = Keys(key, k.subkeys);
        // Checked after the script's sub-keys are processed, so a key stays if any sub-key that
        // the script does not list is still there.
        bool keep = k.flag == KeyFlag::NoRemove || HasSubKeys(key);
        RegCloseKey(key);
        if (FAILED(hr) || keep) return hr;
        rc = m_w.DeleteKey(parent, k.name);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : m_w.Fail(rc);
    }

    Writer& m_w;
    bool m_registering;
};

}  // namespace

HRESULT RunScript(const std::vector<RootKey>& script, bool registering) {
    bool perUser = false;
    AtlGetPerUserRegistration(&perUser);
    Writer writer(perUser);
    Runner runner(writer, registering);
    for (const RootKey& root : script) {
        HKEY hive = root.hive;
        HKEY classes = nullptr;
        // HKCR is redirected by opening or creating HKCU\Software\Classes through the same Writer,
        // so the redirect joins the transaction.
        if (perUser && hive == HKEY_CLASSES_ROOT) {
            LSTATUS rc = registering ? writer.Create(HKEY_CURRENT_USER, u"Software\\Classes", &classes)
                                     : writer.Open(HKEY_CURRENT_USER, u"Software\\Classes", &classes);
            // When unregistering, a missing per-user classes key leaves this root with nothing to
            // remove, so it is skipped.
            if (rc == ERROR_FILE_NOT_FOUND && !registering) continue;
            if (rc != ERROR_SUCCESS) return writer.Fail(rc);
            hive = classes;
        }
        HRESULT hr = runner.Keys(hive, root.keys);
        if (classes) RegCloseKey(classes);
        if (FAILED(hr)) return hr;
    }
    // Reached only when every root succeeded, because any failure has already returned above.
    return writer.Commit();
}

// A parse failure is returned as it is and never touches the registry.
HRESULT RunScriptText(const std::u16string& text, const Replacements& replacements, bool registering) {
    std::vector<RootKey> script;
    HRESULT hr = ParseScript(text, replacements, &script);
    return FAILED(hr) ? hr : RunScript(script, registering);
}

}  // namespace registrar
