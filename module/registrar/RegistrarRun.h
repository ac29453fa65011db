// Applies a parsed registrar script to the registry, as ATL's registrar does.
//
// Registration: ForceRemove replaces a key whole; Delete removes a key with its sub-keys and
// writes nothing there; other keys are opened or created and get their values.
// Unregistration: ForceRemove keys are removed whole; `val` values are removed; other keys are
// removed once their listed sub-keys are gone and no other sub-key remains, unless NoRemove;
// Delete keys are left alone.
// While per-user registration is switched on (AtlGetPerUserRegistration), HKCR means
// HKCU\Software\Classes. A failure stops the run; what was written before it stays.
#pragma once

#include "RegistrarScript.h"

namespace registrar {

HRESULT RunScript(const std::vector<RootKey>& script, bool registering);

// Parses text with the replacements and runs it.
HRESULT RunScriptText(const std::u16string& text, const Replacements& replacements, bool registering);

}  // namespace registrar
