// HKEY values: the predefined roots, and keys opened through the layer's handle table. A handle
// keeps the rights it was opened with, as Windows' do; a predefined root has none of its own, so
// the calling thread's rights decide at each use.
#pragma once

#include "registry/key_view.h"
#include "win32/types.h"

namespace hl::registry {

struct KeyHandle {
    View view;
    REGSAM access = 0;
    bool predefined = false;
};

bool IsPredefinedKey(HKEY key);
// ERROR_INVALID_HANDLE (6) for anything but a served root or an open key.
LSTATUS LookupKey(HKEY key, KeyHandle* out);
HKEY InsertKey(View view, REGSAM access);
// ERROR_INVALID_HANDLE for anything but an open key; a predefined root closes as a no-op.
LSTATUS CloseKey(HKEY key);

// Rights that change keys.
inline constexpr REGSAM kWriteRights = 0x0002 /*KEY_SET_VALUE*/ | 0x0004 /*KEY_CREATE_SUB_KEY*/ |
                                       0x0020 /*KEY_CREATE_LINK*/ | 0x00010000 /*DELETE*/ |
                                       0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/;
// The rights an open of the resolved view grants for the request (generic rights mapped,
// MAXIMUM_ALLOWED as much as the thread may have); ERROR_ACCESS_DENIED when it asks to change keys
// the thread may not change.
REGSAM GrantAccess(REGSAM requested, const View& view);
// Whether the handle allows `needed` on the target half now.
bool Permits(const KeyHandle& handle, REGSAM needed, const Half& target);

}  // namespace hl::registry
