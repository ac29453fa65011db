// The transport's bounds, read from HKLM "SOFTWARE\Zenvar\Zenvar Agent\Network Transport" at each
// post: a missing, zero or unreadable value takes its default. There is no overall limit on a post;
// a SOAP call may take long as long as bytes keep flowing.
#pragma once

#include "windows.h"

namespace transport {

inline constexpr WCHAR kSettingsKey[] = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Network Transport";

struct TransportSettings {
    DWORD connectTimeoutSeconds = 30;        // "ConnectTimeout"
    DWORD stallTimeoutSeconds = 300;         // "StallTimeout": no byte in either direction
    DWORD maxResponseBytes = 32u << 20;      // "MaxResponseSize": the reply body's bytes
};

TransportSettings ReadTransportSettings();

}  // namespace transport
