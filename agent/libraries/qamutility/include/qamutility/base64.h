// Base64 text to bytes through the platform's decoder (which tolerates white space).
#pragma once

#include "qamutility/wipe.h"
#include "win32/types.h"

// S_OK and the bytes, or the platform's error in its HRESULT form (0x80070000 | code). A failure
// of the measuring pass is logged as a warning under this file's name and line.
HRESULT Base64Decode(LPCWSTR text, WipedBytes& bytes);
