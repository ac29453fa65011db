// The layer's system message table: the English texts Windows has for the codes the system
// produces or maps (win32/errors.h), without their final "\r\n".
#pragma once

#include "win32/types.h"

namespace hl {

// The text of a Win32 code or an HRESULT (0x8007xxxx is the text of Win32 code xxxx), or null.
const char16_t* SystemMessageText(DWORD code);

}  // namespace hl
