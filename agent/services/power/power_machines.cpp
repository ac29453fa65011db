/*
 * Chooses the PowerMachine a call acts on and reads the settings the power action needs. With an
 * empty hl::MachineRoot() the logind machine acts for real. Otherwise RecordingMachine writes the
 * request into a volatile registry key, and that key's existence is what ActionWaiting reports.
 * PowerActionDelaySeconds reads an optional registry value. RebootRequiredMarkerExists looks for
 * the reboot marker under the machine root, and both machines use it.
 */
#include "power_machines.h"

#include "hl/root.h"
#include "hl/strings.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

// Holds the optional PowerActionDelay value.
constexpr WCHAR kAgentKey[] = u"SOFTWARE\\Zenvar\\Zenvar Agent";

// Records the request in a volatile key instead of acting; the record stands for an action that has
// not started, until it is removed or the machine boots again.
class RecordingMachine final : public PowerMachine {
public:
    bool RebootPending() override { return RebootRequiredMarkerExists(); }
    bool Supports(PowerVerb) override { return true; }
    std::u16string BlockingInhibitor(PowerVerb) override { return {}; }

    // A volatile key does not survive a reboot, so a record cannot outlast the boot it was made
    // in. The writes stop at the first one that fails, and the key is closed either way.
    HRESULT Start(PowerVerb verb, bool ignoreInhibitors, DWORD delaySeconds, const std::u16string& request) override {
        HKEY key = nullptr;
        LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordedPowerActionKey, 0, nullptr, REG_OPTION_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        const std::u16string action = VerbName(verb);
        const DWORD ignore = ignoreInhibitors ? 1 : 0;
        rc = SetString(key, u"Request", request);
        if (rc == ERROR_SUCCESS) rc = SetString(key, u"Action", action);
        if (rc == ERROR_SUCCESS) rc = SetDword(key, u"IgnoreInhibitors", ignore);
        if (rc == ERROR_SUCCESS) rc = SetDword(key, u"Delay", delaySeconds);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
    }

    HRESULT ActionWaiting(bool* waiting) override {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordedPowerActionKey, 0, KEY_READ, &key);
        *waiting = rc == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
    }

private:
    static LSTATUS SetString(HKEY key, LPCWSTR name, const std::u16string& text) {
        // The size counts the terminating null. For example, "reboot" is 6 characters, so 7 × 2 =
        // 14 bytes.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }
    static LSTATUS SetDword(HKEY key, LPCWSTR name, DWORD value) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
};

}  // namespace

std::unique_ptr<PowerMachine> MakeRecordingMachine() { return std::make_unique<RecordingMachine>(); }

std::unique_ptr<PowerMachine> MachineForRoot() {
    return hl::MachineRoot().empty() ? MakeLogindMachine() : MakeRecordingMachine();
}

// Falls back to the default when the key or value is missing, or when the value is not a 4-byte
// REG_DWORD. A stored 0 is accepted as it is.
DWORD PowerActionDelaySeconds() {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kDefaultPowerActionDelaySeconds;
    LSTATUS rc = RegQueryValueExW(key, u"PowerActionDelay", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : kDefaultPowerActionDelaySeconds;
}

bool RebootRequiredMarkerExists() {
    // The marker path is placed under the machine root. Any file or directory with that path
    // counts.
    const std::u16string path = hl::Utf8ToUtf16(hl::RootedPath("/run/reboot-required"));
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
