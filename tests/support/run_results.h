// Reading what `hearthline run --json` printed, and the agent log a run wrote, in end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "test_root.h"
#include "win32/registry.h"

namespace hl_test {

// The JSON text of the value written under `name`, strings decoded; "(none)" when it was not written.
inline std::string Value(const std::string& json, const std::string& name) {
    size_t at = json.find("{\"name\": \"" + name + "\", ");
    if (at == std::string::npos) return "(none)";
    at = json.find("\"value\": ", at) + 9;
    if (json[at] != '"') return json.substr(at, json.find('}', at) - at);
    std::string text;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            text += json[i];
            continue;
        }
        const char escaped = json[++i];
        if (escaped == 'n') text += '\n';
        else if (escaped == 'r') text += '\r';
        else if (escaped == 't') text += '\t';
        else if (escaped == 'u') text += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16)), i += 4;
        else text += escaped;
    }
    return text;
}

// The names of the values written, in order.
inline std::vector<std::string> Names(const std::string& json) {
    std::vector<std::string> names;
    for (size_t at = json.find("{\"name\": \""); at != std::string::npos; at = json.find("{\"name\": \"", at + 1))
        names.push_back(json.substr(at + 10, json.find('"', at + 10) - at - 10));
    return names;
}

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
