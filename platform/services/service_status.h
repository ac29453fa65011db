// A service's status as the service control manager reports it, read from its unit.
#pragma once

#include "services/service_objects.h"

namespace hl::svc {

// Fills the status; 0 or the Win32 code.
DWORD ReadStatus(ScService& service, SERVICE_STATUS_PROCESS* status);
// SERVICE_WIN32_OWN_PROCESS, with the interactive bit when one was recorded.
DWORD ServiceType(const ScService& service);

}  // namespace hl::svc
