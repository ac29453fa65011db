/*
 * Keeps one restart marker per task in a volatile RunOnce key below the agent's Dynamic Data key.
 * Each call creates or opens both keys anew and closes them before it returns. SetRunOnceMarker
 * writes the current local time, as PowerActionTimeText, only when no value named by the task GUID
 * is present. RemoveRunOnceMarker deletes that value.
 */
#include "RunOnceMarker.h"

#include "PowerActionTime.h"
#include "qamutility/agentlog.h"
#include "win32/registry.h"

namespace {

constexpr WCHAR kDynamicData[] = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data";
constexpr WCHAR kRunOnce[] = u"RunOnce";
constexpr REGSAM kAccess = 0x2001F;

HKEY CreateVolatileKey(HKEY parent, LPCWSTR subKey, LPCWSTR shownPath) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_VOLATILE, kAccess, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) return key;
    // Sets the registry status as the thread's last error, so a caller that gets null can read
    // why.
    SetLastError(static_cast<DWORD>(rc));
    LogErrorMessage(LOG_SEVERITY_ERROR, u"QamUtility", static_cast<DWORD>(rc), u"Failed to create dynamic key '%ls'",
                    shownPath);
    return nullptr;
}

// The RunOnce key below Dynamic Data, both volatile; null after a logged failure.
HKEY OpenRunOnceKey() {
    HKEY dynamicData = CreateVolatileKey(HKEY_LOCAL_MACHINE, kDynamicData, kDynamicData);
    if (!dynamicData) return nullptr;
    HKEY runOnce = CreateVolatileKey(dynamicData, kRunOnce, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\RunOnce");
    RegCloseKey(dynamicData);
    return runOnce;
}

}  // namespace

bool SetRunOnceMarker(LPCWSTR taskGuid) {
    HKEY runOnce = OpenRunOnceKey();
    if (!runOnce) return false;
    DWORD size = 0;
    // Any successful query counts as a present marker, whatever its type or size.
    if (RegQueryValueExW(runOnce, taskGuid, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        RegCloseKey(runOnce);
        return false;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::u16string text = PowerActionTimeText(now);
    // The size includes the terminating NUL: the 19 characters of the time text make 20 WCHARs,
    // which is 40 bytes.
    RegSetValueExW(runOnce, taskGuid, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(runOnce);
    return true;
}

void RemoveRunOnceMarker(LPCWSTR taskGuid) {
    HKEY runOnce = OpenRunOnceKey();
    if (!runOnce) return;
    RegDeleteValueW(runOnce, taskGuid);
    RegCloseKey(runOnce);
}
