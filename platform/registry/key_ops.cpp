/*
 * Implements the key and value operations that the Reg* functions share, each working on a KeyTree
 * inside a transaction the caller runs. Each operation first re-resolves the handle's view with
 * OpenView, descending a sub-key path when one is given. It then checks rights with Permits or
 * MayWrite against the half it will actually touch, and only then asks the KeyTree to change rows.
 * Failures are thrown as RegistryError with the Win32 code rather than returned.
 */
#include "registry/key_ops.h"

#include "win32/errors.h"
#include "win32/registry.h"

namespace hl::registry {

namespace {

[[noreturn]] void Fail(LSTATUS code) { throw RegistryError{code}; }

// Gives the half that values are read from and written to, so callers may dereference its key
// afterwards.
Half& ExistingHalf(View& view) {
    Half& half = view.ValueHalf();
    if (!half.Exists()) Fail(ERROR_FILE_NOT_FOUND);
    return half;
}

}  // namespace

// Works on a copy of the handle's view, so the handle itself is unchanged; Resolve throws
// ERROR_KEY_DELETED when a half's stored key is gone, and an empty path yields the handle's own
// key.
View OpenView(const KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names) {
    View view = handle.view;
    Resolve(tree, view);
    return names.empty() ? view : Descend(tree, view, names);
}

View ReadView(const KeyTree& tree, const KeyHandle& handle, REGSAM needed) {
    View view = OpenView(tree, handle, {});
    // Rights are checked on the value half, the half the caller will read from.
    if (!Permits(handle, needed, view.ValueHalf())) Fail(ERROR_ACCESS_DENIED);
    return view;
}

View CreateKey(KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names,
               std::u16string_view className, bool isVolatile, DWORD* disposition) {
    View view = OpenView(tree, handle, names);
    // An existing key is returned with no KEY_CREATE_SUB_KEY check; only creation needs that
    // right.
    if (view.Exists()) {
        *disposition = REG_OPENED_EXISTING_KEY;
        return view;
    }
    // Rights are checked on the half that will receive the new keys; Materialize then creates
    // every missing name below the deepest existing key.
    Half& target = view.CreationHalf();
    if (!Permits(handle, KEY_CREATE_SUB_KEY, target)) Fail(ERROR_ACCESS_DENIED);
    Materialize(tree, target, isVolatile, className);
    *disposition = REG_CREATED_NEW_KEY;
    return view;
}

void SetValue(KeyTree& tree, const KeyHandle& handle, std::u16string_view name, DWORD type, std::string_view data) {
    View view = OpenView(tree, handle, {});
    Half& target = view.ValueHalf();
    if (!Permits(handle, KEY_SET_VALUE, target)) Fail(ERROR_ACCESS_DENIED);
    // Only a root key can be missing here (HKCU before its user's first write): it is made now.
    KeyRef key = target.Exists() ? *target.key : Materialize(tree, target, false, {});
    tree.SetValue(key, name, type, data);
}

void DeleteValue(KeyTree& tree, const KeyHandle& handle, std::u16string_view name) {
    View view = OpenView(tree, handle, {});
    Half& target = view.ValueHalf();
    if (!Permits(handle, KEY_SET_VALUE, target)) Fail(ERROR_ACCESS_DENIED);
    if (!target.Exists() || !tree.DeleteValue(*target.key, name)) Fail(ERROR_FILE_NOT_FOUND);
}

void DeleteKey(KeyTree& tree, const KeyHandle& handle, const std::vector<std::u16string>& names, bool withSubKeys) {
    // The depth test below compares full paths with baseDepth: for HKCU (path {SID}, baseDepth 1)
    // an empty sub-key path gives 1 <= 1 and is refused, while HKCU\Software gives 2 > 1 and
    // proceeds.
    View view = OpenView(tree, handle, names);
    // A hive root, or the key a view is rooted at (HKCU's, the Classes keys), is never deleted.
    if (view.ValueHalf().path.size() <= view.ValueHalf().baseDepth) Fail(ERROR_ACCESS_DENIED);
    Half& target = ExistingHalf(view);
    // The handle's own key goes with the rights of the handle; a key below it with the thread's.
    const bool allowed = names.empty() ? Permits(handle, DELETE, target) : MayWrite(target);
    if (!allowed) Fail(ERROR_ACCESS_DENIED);
    // RegDeleteTreeW passes withSubKeys, so the whole subtree goes; RegDeleteKeyExW does not.
    if (!withSubKeys && tree.HasSubKeys(*target.key)) Fail(ERROR_ACCESS_DENIED);
    tree.DeleteKey(*target.key);
}

void DeleteContents(KeyTree& tree, const KeyHandle& handle) {
    View view = OpenView(tree, handle, {});
    Half& target = ExistingHalf(view);
    REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    // KEY_SET_VALUE is demanded only when the key has at least one value, detected by asking for
    // the value at index 0.
    if (tree.ValueAt(*target.key, 0)) needed |= KEY_SET_VALUE;
    if (!Permits(handle, needed, target)) Fail(ERROR_ACCESS_DENIED);
    tree.DeleteContents(*target.key);
}

}  // namespace hl::registry
