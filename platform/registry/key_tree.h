// Keys and values inside one transaction: a key lives in the persistent or the volatile store; a
// volatile key may hang below a persistent one, never the other way round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/store.h"
#include "win32/types.h"

namespace hl::registry {

struct KeyRef {
    int64_t id = 0;
    bool isVolatile = false;
    int64_t instance = 0;  // of the store the key was found in
};

struct SubKey {
    std::u16string name;
    std::string fold;
    std::u16string className;
    int64_t lastWrite = 0;  // FILETIME units
    KeyRef ref;
};

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::string data;
};

struct KeyFacts {
    std::u16string className;
    int64_t lastWrite = 0;
    int64_t parent = 0;
    bool parentVolatile = false;
};

class KeyTree {
public:
    explicit KeyTree(Db& db) : db_(db) {}

    KeyRef Hive(int64_t id) const { return KeyRef{id, false, db_.instance[0]}; }
    // ERROR_KEY_DELETED (1018) when the key is gone (deleted, or its store replaced).
    KeyFacts Facts(const KeyRef& key) const;
    void RequireLive(const KeyRef& key) const { Facts(key); }

    std::optional<SubKey> FindChild(const KeyRef& parent, std::u16string_view name) const;
    // Sorted by folded name: the order in which sub-keys enumerate.
    std::vector<SubKey> SubKeys(const KeyRef& parent) const;
    bool HasSubKeys(const KeyRef& parent) const;
    // ERROR_CHILD_MUST_BE_VOLATILE (1021) for a persistent key below a volatile one.
    KeyRef CreateChild(const KeyRef& parent, std::u16string_view name, std::u16string_view className,
                       bool isVolatile);
    // Removes the key, its values and everything below it.
    void DeleteKey(const KeyRef& key);
    // Removes the key's values and everything below it; the key stays.
    void DeleteContents(const KeyRef& key);

    std::optional<Value> GetValue(const KeyRef& key, std::u16string_view name) const;
    // Values in the order they were first set.
    std::optional<Value> ValueAt(const KeyRef& key, DWORD index) const;
    std::vector<Value> Values(const KeyRef& key) const;
    void SetValue(const KeyRef& key, std::u16string_view name, DWORD type, std::string_view data);
    bool DeleteValue(const KeyRef& key, std::u16string_view name);

private:
    void Touch(const KeyRef& key);
    void Touch(int64_t id, bool isVolatile);
    std::vector<KeyRef> ChildRefs(const KeyRef& parent) const;
    void DeleteRows(const KeyRef& key);

    Db& db_;
};

// Now as a FILETIME (100 ns units since 1601).
int64_t FileTimeNow();

}  // namespace hl::registry
