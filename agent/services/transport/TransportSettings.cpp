#include "TransportSettings.h"

namespace transport {

namespace {

void ReadDword(HKEY key, LPCWSTR name, DWORD* value) {
    DWORD type = 0, read = 0, size = sizeof read;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof read && read != 0)
        *value = read;
}

}  // namespace

TransportSettings ReadTransportSettings() {
    TransportSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
    ReadDword(key, u"ConnectTimeout", &settings.connectTimeoutSeconds);
    ReadDword(key, u"StallTimeout", &settings.stallTimeoutSeconds);
    ReadDword(key, u"MaxResponseSize", &settings.maxResponseBytes);
    RegCloseKey(key);
    return settings;
}

}  // namespace transport
