// The connection to systemd's manager and the calls the service control manager makes on it. One
// connection per manager handle, shared by the service handles opened through it; sd-bus is not
// thread-safe, so every call holds the connection's lock.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

namespace hl::svc {

class ManagerBus {
public:
    // The private socket as root (as systemctl does), else the system bus; null with the Win32 code
    // in *error when neither answers.
    static std::shared_ptr<ManagerBus> Connect(DWORD* error);
    ~ManagerBus();
    ManagerBus(const ManagerBus&) = delete;
    ManagerBus& operator=(const ManagerBus&) = delete;

    // A manager method whose arguments are unit names or strings; 0 or the Win32 code. The reply,
    // when wanted, is handed over to the caller (sd_bus_message_unref).
    DWORD CallManager(const char* method, sd_bus_message** reply, const char* types, ...);
    DWORD Reload();

    // The unit's object path (the unit is loaded when it is not); 0 or the Win32 code.
    DWORD LoadUnit(const std::string& unit, std::string* path);
    // Unit and service properties by object path; nullopt when unreadable (error in *error).
    std::optional<std::string> UnitString(const std::string& path, const char* property, DWORD* error);
    std::optional<std::string> ServiceString(const std::string& path, const char* property, DWORD* error);
    std::optional<uint32_t> ServiceUint32(const std::string& path, const char* property, DWORD* error);
    std::optional<int32_t> ServiceInt32(const std::string& path, const char* property, DWORD* error);
    std::optional<bool> UnitBool(const std::string& path, const char* property, DWORD* error);
    // The id of the job queued for the unit, 0 when none.
    std::optional<uint32_t> UnitJob(const std::string& path, DWORD* error);
    // The first ExecStart= command: its path and its arguments (argv[0] first).
    std::optional<std::vector<std::string>> ExecStart(const std::string& path, DWORD* error);

    // Names of every ".service" unit file and loaded ".service" unit (the loaded ones with their
    // Description); 0 or the Win32 code.
    struct Listed {
        std::string name;
        std::optional<std::string> description;  // known for loaded units only
    };
    DWORD ListServices(std::vector<Listed>* services);

private:
    explicit ManagerBus(sd_bus* bus) : m_bus(bus) {}
    std::optional<std::string> String(const std::string& path, const char* iface, const char* property, DWORD* error);

    std::mutex m_lock;
    sd_bus* m_bus;
};

// The Win32 code for a failed call: systemd's error names first, then the errno.
DWORD ErrorFromBus(const sd_bus_error* error, int result);

}  // namespace hl::svc
