// What `systemctl status` shows of a service beside its state: a line the service sets as it works.
// Windows has no such line; a service of this layer sets it through here (sd_notify STATUS=).
#pragma once

#include "win32/services.h"

namespace hl {

// The handle must be the one RegisterServiceCtrlHandlerExW gave (else ERROR_INVALID_HANDLE).
BOOL SetServiceStatusText(SERVICE_STATUS_HANDLE hServiceStatus, LPCWSTR text);

}  // namespace hl
