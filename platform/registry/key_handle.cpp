/*
 * Keeps open registry keys as RegistryKey objects in the shared handle table, each holding the
 * KeyHandle (view and granted rights) fixed when it was inserted; LookupKey copies that KeyHandle
 * out. Predefined roots never enter the table: each lookup builds a fresh KeyHandle from
 * PredefinedView, flagged predefined so that Permits ignores its stored rights. GrantAccess maps a
 * requested mask to the rights an open is granted.
 */
#include "registry/key_handle.h"

#include "core/kernel_object.h"
#include "win32/errors.h"
#include "win32/registry.h"

namespace hl::registry {

namespace {

class RegistryKey : public KernelObject {
public:
    explicit RegistryKey(KeyHandle handle) : handle_(std::move(handle)) {}
    const KeyHandle& handle() const { return handle_; }

private:
    const KeyHandle handle_;
};

HKEY ToKey(HANDLE h) { return reinterpret_cast<HKEY>(h); }
HANDLE ToHandle(HKEY k) { return reinterpret_cast<HANDLE>(k); }

}  // namespace

bool IsPredefinedKey(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS || key == HKEY_PERFORMANCE_DATA || key == HKEY_CURRENT_CONFIG ||
           key == HKEY_DYN_DATA;
}

LSTATUS LookupKey(HKEY key, KeyHandle* out) {
    if (IsPredefinedKey(key)) {
        KeyHandle h;
        if (!PredefinedView(key, &h.view)) return ERROR_INVALID_HANDLE;
        h.access = KEY_ALL_ACCESS;
        h.predefined = true;
        *out = std::move(h);
        return ERROR_SUCCESS;
    }
    std::shared_ptr<RegistryKey> object = LookupHandleAs<RegistryKey>(ToHandle(key));
    if (!object) return ERROR_INVALID_HANDLE;
    *out = object->handle();
    return ERROR_SUCCESS;
}

HKEY InsertKey(View view, REGSAM access) {
    KeyHandle h;
    h.view = std::move(view);
    h.access = access;
    return ToKey(InsertHandle(std::make_shared<RegistryKey>(std::move(h))));
}

LSTATUS CloseKey(HKEY key) {
    if (IsPredefinedKey(key)) return ERROR_SUCCESS;
    // The type check runs first, so closing a handle that belongs to another kind of object fails
    // with ERROR_INVALID_HANDLE and leaves that entry in the table.
    if (!LookupHandleAs<RegistryKey>(ToHandle(key)) || !RemoveHandle(ToHandle(key))) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

REGSAM GrantAccess(REGSAM requested, const View& view) {
    REGSAM sam = requested & ~static_cast<REGSAM>(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (sam & GENERIC_READ) sam |= KEY_READ;
    if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
    if (sam & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
    sam &= ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    // Writes through the handle would go to the value half, or create keys where the view creates.
    const bool mayWrite = MayWrite(view.ValueHalf()) && MayWrite(view.CreationHalf());
    // MAXIMUM_ALLOWED becomes the most the thread can have: KEY_ALL_ACCESS when both halves are
    // writable, otherwise KEY_READ, so a request of MAXIMUM_ALLOWED alone never throws below.
    if (sam & MAXIMUM_ALLOWED) sam = (sam & ~MAXIMUM_ALLOWED) | (mayWrite ? KEY_ALL_ACCESS : KEY_READ);
    if ((sam & kWriteRights) && !mayWrite) throw RegistryError{ERROR_ACCESS_DENIED};
    return sam;
}

bool Permits(const KeyHandle& handle, REGSAM needed, const Half& target) {
    // A predefined root has no rights of its own: any request without write rights passes, and a
    // write depends on whether the thread may write the target half at this moment.
    if (handle.predefined) return !(needed & kWriteRights) || MayWrite(target);
    return (handle.access & needed) == needed;
}

}  // namespace hl::registry
