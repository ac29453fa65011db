// The objects behind SC_HANDLEs: a manager handle holds its connection and the access it was
// granted; a service handle adds the unit it stands for.
#pragma once

#include <memory>
#include <string>

#include "core/kernel_object.h"
#include "services/manager_bus.h"
#include "win32/services.h"

namespace hl::svc {

class ScObject : public KernelObject {
public:
    ScObject(std::shared_ptr<ManagerBus> bus, DWORD access) : bus(std::move(bus)), access(access) {}
    std::shared_ptr<ManagerBus> bus;
    DWORD access;
};

class ScManager : public ScObject {
public:
    using ScObject::ScObject;
};

class ScService : public ScObject {
public:
    ScService(std::shared_ptr<ManagerBus> bus, DWORD access, std::string unit, std::string path)
        : ScObject(std::move(bus), access), unit(std::move(unit)), path(std::move(path)) {}
    std::string unit;  // "<key name>.service"
    std::string path;  // its D-Bus object
};

inline SC_HANDLE ToScHandle(HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }
inline HANDLE FromScHandle(SC_HANDLE h) { return reinterpret_cast<HANDLE>(h); }

// The service behind a handle that was granted `right`; null with the last error set.
std::shared_ptr<ScService> ServiceWith(SC_HANDLE handle, DWORD right);

}  // namespace hl::svc
