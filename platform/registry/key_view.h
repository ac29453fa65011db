// What an HKEY stands for. A plain key is one half; HKEY_CLASSES_ROOT and the keys opened below it
// are two halves, HKCU\Software\Classes over HKLM\SOFTWARE\Classes, merged as Windows merges them.
// A half is a path from its hive root; it names a key when the whole path exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry/key_tree.h"

namespace hl::registry {

struct Half {
    int64_t hive = kMachineHive;
    // Names below the hive root: the stored spelling as far as keys exist, the caller's beyond.
    std::vector<std::u16string> path;
    // Leading names that belong to the view's root (HKCU's SID; SOFTWARE\Classes): they are created
    // persistent whatever the caller asks, and they are not shown in the view's paths.
    size_t baseDepth = 0;
    // Set while resolving: how many names of the path exist, and the deepest existing key.
    size_t existing = 0;
    KeyRef anchor;
    // The key, when the whole path exists. A handle keeps it, so the handle goes on naming that very
    // key (ERROR_KEY_DELETED once it is gone) rather than whatever the path names later.
    std::optional<KeyRef> key;

    bool Exists() const { return key.has_value(); }
};

struct View {
    std::u16string rootName;   // "HKEY_LOCAL_MACHINE", ...: how .reg files name the root
    Half main;                 // the key, or the machine half of a Classes view
    std::optional<Half> user;  // the user half of a Classes view

    bool Exists() const { return main.Exists() || (user && user->Exists()); }
    // Values are read from and written to the user half when its key exists, else the machine half.
    Half& ValueHalf() { return user && user->Exists() ? *user : main; }
    const Half& ValueHalf() const { return user && user->Exists() ? *user : main; }
    // Where new keys go: the user half only when the deepest existing key on the way exists only there.
    const Half& CreationHalf() const;
    Half& CreationHalf() { return const_cast<Half&>(static_cast<const View*>(this)->CreationHalf()); }
    // rootName and the names below the view's root, joined by "\".
    std::u16string DisplayPath() const;
};

// The view of a predefined root key; false for one that is not served (HKEY_PERFORMANCE_DATA ...).
bool PredefinedView(HKEY root, View* view);

// Finds the keys of the view's halves now. A half that named a key must still name it (1018).
void Resolve(const KeyTree& tree, View& view);
// The view of a resolved view's sub-key path.
View Descend(const KeyTree& tree, const View& view, const std::vector<std::u16string>& names);
// Keys nest at most this deep below a hive root, as on Windows; everything that walks a tree
// (deletion, export) may then recurse.
inline constexpr size_t kMaxKeyDepth = 512;
// Creates the missing keys of a resolved half; returns its key. ERROR_INVALID_PARAMETER (87) for a
// path deeper than kMaxKeyDepth.
KeyRef Materialize(KeyTree& tree, Half& half, bool isVolatile, std::u16string_view className);
// The sub-keys of a resolved view; for a Classes view, both halves' by name, the user's winning.
std::vector<SubKey> SubKeysOf(const KeyTree& tree, const View& view);

// The calling thread's user as HKEY_USERS names it: "S-1-5-18" for uid 0, "S-1-22-1-<uid>" else.
std::u16string ThreadUserSid();
// Whether the calling thread may change keys on this half: root everywhere, other users only below
// their own HKEY_USERS\<SID>.
bool MayWrite(const Half& half);

}  // namespace hl::registry
