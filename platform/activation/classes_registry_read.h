// Reading the registrations under HKEY_CLASSES_ROOT that activation consults.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// The default value of HKCR\subKey (REG_SZ, or REG_EXPAND_SZ expanded). Returns a Win32 error
// code: 2 when the key or the value is missing, 13 when the value is not a string.
DWORD ReadClassesDefault(const std::u16string& subKey, std::u16string* value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GuidText(const GUID& guid);

}  // namespace hl
