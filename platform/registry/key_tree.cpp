/*
 * Keeps keys and values as SQLite rows in two schemas, one persistent and one volatile, with
 * InSchema choosing the schema for each statement from a key's isVolatile flag. A KeyRef holds the
 * row id, its store, and that store's instance number when the key was found. Facts compares that
 * instance with the current one, so a ref into a replaced store fails with ERROR_KEY_DELETED.
 * Names are matched by their FoldName column and kept as NameBytes for display. Public writers
 * call RequireWritable for the target store, then update the last_write time of the key written or
 * of the parent that gained or lost a child.
 */
#include "registry/key_tree.h"

#include <algorithm>

#include "registry/key_names.h"
#include "win32/core.h"

namespace hl::registry {

namespace {

// The stores a key's children can live in: below a persistent key both, below a volatile one only
// the volatile store.
std::vector<bool> ChildStores(const KeyRef& parent) {
    // A volatile parent is searched only in the volatile store, since CreateChild refuses
    // persistent children below it; a persistent parent may have children in either store.
    return parent.isVolatile ? std::vector<bool>{true} : std::vector<bool>{false, true};
}

}  // namespace

int64_t FileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves, high word shifted up by 32: high 1 and low 5 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

KeyFacts KeyTree::Facts(const KeyRef& key) const {
    // A ref found before its store was replaced carries the old instance number and counts as
    // deleted even if the same id exists again.
    if (key.instance != db_.instance[key.isVolatile ? 1 : 0]) throw RegistryError{ERROR_KEY_DELETED};
    Statement s(db_, InSchema("SELECT class, last_write, parent, parent_volatile FROM {S}.keys WHERE id = ?1", key.isVolatile));
    s.Bind(1, key.id);
    if (!s.Step()) throw RegistryError{ERROR_KEY_DELETED};
    return KeyFacts{NameFromBytes(s.Bytes(0)), s.Int(1), s.Int(2), s.Int(3) != 0};
}

std::optional<SubKey> KeyTree::FindChild(const KeyRef& parent, std::u16string_view name) const {
    // The name is folded once and compared with the fold column, so lookup ignores case as
    // FoldName defines it; the persistent store is searched first and the first hit wins,
    // returning the stored spelling.
    const std::string fold = FoldName(name);
    for (bool store : ChildStores(parent)) {
        Statement s(db_, InSchema("SELECT id, name, class, last_write FROM {S}.keys"
                             " WHERE parent = ?1 AND parent_volatile = ?2 AND fold = ?3",
                             store));
        // parent_volatile is bound too because ids are numbered per store: persistent key 7 and
        // volatile key 7 are different parents.
        s.Bind(1, parent.id).Bind(2, parent.isVolatile).BindBytes(3, fold);
        if (s.Step())
            return SubKey{NameFromBytes(s.Bytes(1)), fold, NameFromBytes(s.Bytes(2)), s.Int(3),
                          KeyRef{s.Int(0), store, db_.instance[store ? 1 : 0]}};
    }
    return std::nullopt;
}

std::vector<SubKey> KeyTree::SubKeys(const KeyRef& parent) const {
    std::vector<SubKey> out;
    for (bool store : ChildStores(parent)) {
        Statement s(db_, InSchema("SELECT id, name, fold, class, last_write FROM {S}.keys"
                             " WHERE parent = ?1 AND parent_volatile = ?2",
                             store));
        s.Bind(1, parent.id).Bind(2, parent.isVolatile);
        while (s.Step())
            out.push_back(SubKey{NameFromBytes(s.Bytes(1)), s.Bytes(2), NameFromBytes(s.Bytes(3)), s.Int(4),
                                 KeyRef{s.Int(0), store, db_.instance[store ? 1 : 0]}});
    }
    // Rows from both stores are merged and sorted by fold, whose big-endian byte order is
    // code-unit order, so enumeration order depends neither on the store nor on insertion order.
    std::sort(out.begin(), out.end(), [](const SubKey& a, const SubKey& b) { return a.fold < b.fold; });
    return out;
}

std::vector<KeyRef> KeyTree::ChildRefs(const KeyRef& parent) const {
    std::vector<KeyRef> out;
    for (bool store : ChildStores(parent)) {
        Statement s(db_, InSchema("SELECT id FROM {S}.keys WHERE parent = ?1 AND parent_volatile = ?2", store));
        s.Bind(1, parent.id).Bind(2, parent.isVolatile);
        while (s.Step()) out.push_back(KeyRef{s.Int(0), store, db_.instance[store ? 1 : 0]});
    }
    return out;
}

bool KeyTree::HasSubKeys(const KeyRef& parent) const { return !ChildRefs(parent).empty(); }

KeyRef KeyTree::CreateChild(const KeyRef& parent, std::u16string_view name, std::u16string_view className,
                            bool isVolatile) {
    // Checked before anything is written, so a refused create leaves the tree and the parent's
    // time unchanged.
    if (parent.isVolatile && !isVolatile) throw RegistryError{ERROR_CHILD_MUST_BE_VOLATILE};
    db_.RequireWritable(isVolatile);
    Statement s(db_, InSchema("INSERT INTO {S}.keys(parent, parent_volatile, fold, name, class, last_write)"
                         " VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                         isVolatile));
    s.Bind(1, parent.id)
        .Bind(2, parent.isVolatile)
        .BindBytes(3, FoldName(name))
        .BindBytes(4, NameBytes(name))
        .BindBytes(5, NameBytes(className))
        .Bind(6, FileTimeNow());
    s.Step();
    // The new id is taken from the connection's last insert rowid straight after the INSERT.
    KeyRef child{sqlite3_last_insert_rowid(db_.handle), isVolatile, db_.instance[isVolatile ? 1 : 0]};
    // Gaining a child counts as a write to the parent, so its last_write advances.
    Touch(parent);
    return child;
}

void KeyTree::DeleteRows(const KeyRef& key) {
    // Depth first: every child's rows go before this key's, each from its own store, so volatile
    // children below a persistent key are removed from the volatile store; depth is bounded by
    // kMaxKeyDepth.
    for (const KeyRef& child : ChildRefs(key)) DeleteRows(child);
    db_.RequireWritable(key.isVolatile);
    Statement values(db_, InSchema("DELETE FROM {S}.key_values WHERE key = ?1", key.isVolatile));
    values.Bind(1, key.id).Step();
    Statement row(db_, InSchema("DELETE FROM {S}.keys WHERE id = ?1", key.isVolatile));
    row.Bind(1, key.id).Step();
}

void KeyTree::DeleteKey(const KeyRef& key) {
    // Facts is read before the rows vanish; it both confirms the ref is live and supplies the
    // parent whose time is then updated.
    KeyFacts facts = Facts(key);
    DeleteRows(key);
    Touch(facts.parent, facts.parentVolatile);
}

void KeyTree::DeleteContents(const KeyRef& key) {
    // Like DeleteKey for each child, but this key's row is kept; only its values are removed and
    // its own time updated.
    for (const KeyRef& child : ChildRefs(key)) DeleteRows(child);
    db_.RequireWritable(key.isVolatile);
    Statement values(db_, InSchema("DELETE FROM {S}.key_values WHERE key = ?1", key.isVolatile));
    values.Bind(1, key.id).Step();
    Touch(key);
}

std::optional<Value> KeyTree::GetValue(const KeyRef& key, std::u16string_view name) const {
    Statement s(db_, InSchema("SELECT name, type, data FROM {S}.key_values WHERE key = ?1 AND fold = ?2", key.isVolatile));
    // Matching by fold makes "Path" and "PATH" the same value; the name returned is the spelling
    // stored first.
    s.Bind(1, key.id).BindBytes(2, FoldName(name));
    if (!s.Step()) return std::nullopt;
    return Value{NameFromBytes(s.Bytes(0)), static_cast<DWORD>(s.Int(1)), s.Bytes(2)};
}

std::optional<Value> KeyTree::ValueAt(const KeyRef& key, DWORD index) const {
    // rowid order is first-insertion order because SetValue updates an existing row in place; with
    // values A, B, C, index 1 gives B, and index 3 gives nullopt.
    Statement s(db_, InSchema("SELECT name, type, data FROM {S}.key_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
                         key.isVolatile));
    s.Bind(1, key.id).Bind(2, index);
    if (!s.Step()) return std::nullopt;
    return Value{NameFromBytes(s.Bytes(0)), static_cast<DWORD>(s.Int(1)), s.Bytes(2)};
}

std::vector<Value> KeyTree::Values(const KeyRef& key) const {
    std::vector<Value> out;
    Statement s(db_, InSchema("SELECT name, type, data FROM {S}.key_values WHERE key = ?1 ORDER BY rowid", key.isVolatile));
    s.Bind(1, key.id);
    while (s.Step()) out.push_back(Value{NameFromBytes(s.Bytes(0)), static_cast<DWORD>(s.Int(1)), s.Bytes(2)});
    return out;
}

void KeyTree::SetValue(const KeyRef& key, std::u16string_view name, DWORD type, std::string_view data) {
    db_.RequireWritable(key.isVolatile);
    // An existing value keeps its first spelling and its place in the enumeration order.
    Statement s(db_, InSchema("INSERT INTO {S}.key_values(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
                         key.isVolatile));
    // Name bytes are written only by the INSERT branch; a conflict on (key, fold) changes just
    // type and data.
    s.Bind(1, key.id).BindBytes(2, FoldName(name)).BindBytes(3, NameBytes(name)).Bind(4, type).BindBytes(5, data);
    s.Step();
    Touch(key);
}

bool KeyTree::DeleteValue(const KeyRef& key, std::u16string_view name) {
    db_.RequireWritable(key.isVolatile);
    Statement s(db_, InSchema("DELETE FROM {S}.key_values WHERE key = ?1 AND fold = ?2", key.isVolatile));
    s.Bind(1, key.id).BindBytes(2, FoldName(name));
    s.Step();
    // sqlite3_changes reports the rows the DELETE removed; zero means no value matched, and the
    // key's time is then left alone.
    if (sqlite3_changes(db_.handle) == 0) return false;
    Touch(key);
    return true;
}

void KeyTree::Touch(const KeyRef& key) { Touch(key.id, key.isVolatile); }

void KeyTree::Touch(int64_t id, bool isVolatile) {
    // A parent id of 0 is skipped, so DeleteKey may pass whatever parent Facts reported without
    // checking it first.
    if (id == 0) return;
    Statement s(db_, InSchema("UPDATE {S}.keys SET last_write = ?1 WHERE id = ?2", isVolatile));
    s.Bind(1, FileTimeNow()).Bind(2, id).Step();
}

}  // namespace hl::registry
