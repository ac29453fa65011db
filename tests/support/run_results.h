// The agent log that runs write, for end-to-end tests (result values: result_json.h).
#pragma once

#include <string>

#include "test_root.h"
#include "win32/registry.h"

namespace hl_test {

// Makes the agent log of the processes "hearthline" keep every severity in `mask`.
inline LSTATUS SetLogSeverity(DWORD mask) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\hearthline\\logfile", 0,
                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, u"Severity", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask);
    RegCloseKey(key);
    return rc;
}

// The text of the agent log in the current root.
inline std::string AgentLogText() { return ReadFile(RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log")); }

}  // namespace hl_test
