// The walk behind OpenTrustedFolder for the layer's own areas that work on root's folders through
// descriptors (the service manager's drop-in folders): the same checks, the descriptor itself.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl {

// Walks the absolute native path from "/" without following links, accepting only folders that are
// root's alone, making what is missing when `create` is set (the last with lastFolder's descriptor),
// and returns an O_PATH descriptor of the last folder, or -1 with *error set to the Win32 code
// OpenTrustedFolder gives. *existed tells whether the last folder was there already.
int WalkTrusted(const std::string& native, const SECURITY_ATTRIBUTES* lastFolder, bool create, bool* existed,
                DWORD* error);

}  // namespace hl
