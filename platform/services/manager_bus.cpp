/*
 * Speaks to systemd's manager over sd-bus and turns every failure into a Win32 code. Connect opens
 * one connection. As root it tries the private socket first and falls back to the system bus. Each
 * later call holds m_lock for as long as it touches the connection or a reply read from it.
 * Manager methods go through CallManager, and property reads go through String, the Trivial
 * template, UnitJob and ExecStart. Each failure passes the sd_bus_error and the negative result to
 * ErrorFromBus. A method that reads a reply after CallManager takes the lock again itself, after
 * CallManager has released it, because std::mutex is not recursive.
 */
#include "services/manager_bus.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>

#include "hl/errno_map.h"
#include "win32/errors.h"

namespace hl::svc {

namespace {

// Every call targets this bus name; manager methods use the manager object, while property reads
// use the unit object path that LoadUnit returns.
constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";
constexpr char kService[] = "org.freedesktop.systemd1.Service";
// Only tried when the effective uid is 0 and access() finds the file.
constexpr char kPrivateSocket[] = "/run/systemd/private";

struct ErrorName {
    const char* name;
    DWORD code;
};
// Named D-Bus errors and the Win32 code each one gives; a name not listed falls through to the
// errno mapping in ErrorFromBus.
constexpr ErrorName kErrorNames[] = {
    {"org.freedesktop.systemd1.NoSuchUnit", ERROR_SERVICE_DOES_NOT_EXIST},
    {"org.freedesktop.systemd1.UnitMasked", ERROR_SERVICE_DISABLED},
    {"org.freedesktop.systemd1.OnlyByDependency", ERROR_SERVICE_DISABLED},
    {"org.freedesktop.systemd1.UnitInactive", ERROR_SERVICE_NOT_ACTIVE},
    {"org.freedesktop.systemd1.TransactionIsDestructive", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    {"org.freedesktop.systemd1.JobTypeNotApplicable", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.DBus.Error.NotSupported", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.ServiceUnknown", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.NoReply", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.Disconnected", RPC_S_SERVER_UNAVAILABLE},
};

// errno values taken to mean the manager could not be reached at all; ENOENT is among them, as a
// missing socket path gives it.
bool IsConnectionErrno(int err) {
    return err == ENOTCONN || err == ECONNRESET || err == ECONNREFUSED || err == EPIPE || err == ENOENT ||
           err == ESHUTDOWN || err == ETIMEDOUT;
}

}  // namespace

// Named errors win: NoSuchUnit gives ERROR_SERVICE_DOES_NOT_EXIST whatever result holds. Otherwise
// the errno is -result, or EIO when result is not negative. A connection errno becomes
// RPC_S_SERVER_UNAVAILABLE only when no name was set, so an unlisted name with result -EPIPE goes
// to Win32ErrorFromErrno instead.
DWORD ErrorFromBus(const sd_bus_error* error, int result) {
    if (error && sd_bus_error_is_set(error)) {
        for (const ErrorName& known : kErrorNames)
            if (std::strcmp(error->name, known.name) == 0) return known.code;
    }
    const int err = result < 0 ? -result : EIO;
    if (!(error && sd_bus_error_is_set(error)) && IsConnectionErrno(err)) return RPC_S_SERVER_UNAVAILABLE;
    // EOPNOTSUPP is reported as an invalid control rather than through the generic errno mapping.
    if (err == EOPNOTSUPP) return ERROR_INVALID_SERVICE_CONTROL;
    return Win32ErrorFromErrno(err);
}

std::shared_ptr<ManagerBus> ManagerBus::Connect(DWORD* error) {
    sd_bus* bus = nullptr;
    // Overwritten on every path that reaches the final check: by the private attempt, or by
    // sd_bus_open_system when bus is still null.
    int r = -ENOENT;
    if (geteuid() == 0 && access(kPrivateSocket, F_OK) == 0) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, "unix:path=/run/systemd/private");
        if (r >= 0) r = sd_bus_start(bus);
        // A failed private connection is released and bus becomes null, the value
        // sd_bus_flush_close_unref returns, so the system bus is tried next.
        if (r < 0) bus = sd_bus_flush_close_unref(bus);
    }
    if (!bus) r = sd_bus_open_system(&bus);
    // If both attempts fail, the result is RPC_S_SERVER_UNAVAILABLE whatever errno r held.
    if (r < 0 || !bus) {
        sd_bus_flush_close_unref(bus);
        *error = RPC_S_SERVER_UNAVAILABLE;
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it; the object owns bus from
    // here and the destructor closes it.
    return std::shared_ptr<ManagerBus>(new ManagerBus(bus));
}

ManagerBus::~ManagerBus() { sd_bus_flush_close_unref(m_bus); }

// The lock covers the whole round trip, so threads sharing one connection serialise their calls.
// Example: LoadUnit passes "s" and the unit name; Reload passes "" and no arguments.
DWORD ManagerBus::CallManager(const char* method, sd_bus_message** reply, const char* types, ...) {
    std::lock_guard<std::mutex> g(m_lock);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    va_list ap;
    va_start(ap, types);
    const int r = sd_bus_call_methodv(m_bus, kDestination, kManagerPath, kManager, method, &error, &answer, types, ap);
    va_end(ap);
    const DWORD code = r < 0 ? ErrorFromBus(&error, r) : 0;
    sd_bus_error_free(&error);
    // The reply is handed out only on success and only when asked for; on every other path it is
    // released here.
    if (reply && r >= 0)
        *reply = answer;
    else
        sd_bus_message_unref(answer);
    return code;
}

DWORD ManagerBus::Reload() { return CallManager("Reload", nullptr, ""); }

DWORD ManagerBus::LoadUnit(const std::string& unit, std::string* path) {
    sd_bus_message* reply = nullptr;
    DWORD code = CallManager("LoadUnit", &reply, "s", unit.c_str());
    if (code) return code;
    const char* object = nullptr;
    {
        // Reading the reply touches sd-bus state, so the lock is taken again; CallManager has
        // already released it.
        std::lock_guard<std::mutex> g(m_lock);
        const int r = sd_bus_message_read(reply, "o", &object);
        // A read failure carries no sd_bus_error, so the errno alone decides the code.
        if (r < 0) code = ErrorFromBus(nullptr, r);
        else *path = object;
    }
    sd_bus_message_unref(reply);
    return code;
}

// Shared by UnitString and ServiceString, which differ only in the interface. A property that
// reads as null comes back as an empty string, and value is freed on every path.
std::optional<std::string> ManagerBus::String(const std::string& path, const char* iface, const char* property,
                                              DWORD* error) {
    std::lock_guard<std::mutex> g(m_lock);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(m_bus, kDestination, path.c_str(), iface, property, &e, &value);
    std::optional<std::string> result;
    if (r < 0) {
        *error = ErrorFromBus(&e, r);
    } else {
        result = value ? value : "";
    }
    free(value);
    sd_bus_error_free(&e);
    return result;
}

std::optional<std::string> ManagerBus::UnitString(const std::string& path, const char* property, DWORD* error) {
    return String(path, kUnit, property, error);
}

std::optional<std::string> ManagerBus::ServiceString(const std::string& path, const char* property, DWORD* error) {
    return String(path, kService, property, error);
}

namespace {
// Reads a fixed-size property whose D-Bus type code is type into T; value starts zeroed, and the
// optional stays empty on failure with the code in *error.
template <typename T>
std::optional<T> Trivial(sd_bus* bus, std::mutex& lock, const std::string& path, const char* iface, const char* property,
                         char type, DWORD* error) {
    std::lock_guard<std::mutex> g(lock);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    T value{};
    const int r = sd_bus_get_property_trivial(bus, kDestination, path.c_str(), iface, property, &e, type, &value);
    std::optional<T> result;
    if (r < 0)
        *error = ErrorFromBus(&e, r);
    else
        result = value;
    sd_bus_error_free(&e);
    return result;
}
}  // namespace

std::optional<uint32_t> ManagerBus::ServiceUint32(const std::string& path, const char* property, DWORD* error) {
    return Trivial<uint32_t>(m_bus, m_lock, path, kService, property, 'u', error);
}

std::optional<int32_t> ManagerBus::ServiceInt32(const std::string& path, const char* property, DWORD* error) {
    return Trivial<int32_t>(m_bus, m_lock, path, kService, property, 'i', error);
}

std::optional<bool> ManagerBus::UnitBool(const std::string& path, const char* property, DWORD* error) {
    // sd-bus stores a 'b' value as an int, so it is read as int and then compared with zero.
    std::optional<int> value = Trivial<int>(m_bus, m_lock, path, kUnit, property, 'b', error);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<uint32_t> ManagerBus::UnitJob(const std::string& path, DWORD* error) {
    std::lock_guard<std::mutex> g(m_lock);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Job is a struct of the job id and its object path; only the id is kept.
    int r = sd_bus_get_property(m_bus, kDestination, path.c_str(), kUnit, "Job", &e, &reply, "(uo)");
    uint32_t id = 0;
    const char* object = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "(uo)", &id, &object);
    std::optional<uint32_t> result;
    // When the property call succeeded but the read failed, e is unset, so ErrorFromBus decides
    // from the errno alone.
    if (r < 0)
        *error = ErrorFromBus(&e, r);
    else
        result = id;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return result;
}

std::optional<std::vector<std::string>> ManagerBus::ExecStart(const std::string& path, DWORD* error) {
    std::lock_guard<std::mutex> g(m_lock);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<std::string> command;
    int r = sd_bus_get_property(m_bus, kDestination, path.c_str(), kService, "ExecStart", &e, &reply,
                                "a(sasbttttuii)");
    // Entering an empty array returns 0 and leaves r at 0. The result is then an empty command
    // rather than an error. Only the first ExecStart entry is read.
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(sasbttttuii)");
    if (r > 0) r = sd_bus_message_enter_container(reply, 'r', "sasbttttuii");
    if (r > 0) {
        const char* program = nullptr;
        r = sd_bus_message_read(reply, "s", &program);
        if (r >= 0) {
            // Example: program "/usr/bin/tool" with strv {"tool", "-v"} gives the command
            // {"/usr/bin/tool", "-v"}.
            command.emplace_back(program);
            std::vector<std::string> args;
            char** strv = nullptr;
            r = sd_bus_message_read_strv(reply, &strv);
            // argv[0] stands in for the program; the path says which one runs.
            for (char** s = strv; r >= 0 && s && *s; ++s)
                if (s != strv) command.emplace_back(*s);
            // The strings and the array come from sd-bus allocation and are freed here once
            // copied.
            for (char** s = strv; s && *s; ++s) free(*s);
            free(strv);
        }
    }
    std::optional<std::vector<std::string>> result;
    if (r < 0)
        *error = ErrorFromBus(&e, r);
    else
        result = std::move(command);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return result;
}

// Two passes share seen. Loaded units come first, so a unit that is both loaded and installed
// keeps its Description. Unit files then add only names not yet listed. A failure in the second
// pass leaves the first pass's entries in *services.
DWORD ManagerBus::ListServices(std::vector<Listed>* services) {
    std::set<std::string> seen;
    sd_bus_message* reply = nullptr;
    // The "asas" arguments are an empty state list (0) and a one-element pattern list (1,
    // "*.service").
    DWORD code = CallManager("ListUnitsByPatterns", &reply, "asas", 0, 1, "*.service");
    if (code) return code;
    {
        std::lock_guard<std::mutex> g(m_lock);
        int r = sd_bus_message_enter_container(reply, 'a', "(ssssssouso)");
        // sd_bus_message_read returns 0 at the end of the array, ending the loop; a negative value
        // ends it with an error.
        while (r > 0) {
            const char *name, *description, *load, *active, *sub, *following, *object, *jobType, *jobObject;
            uint32_t jobId;
            r = sd_bus_message_read(reply, "(ssssssouso)", &name, &description, &load, &active, &sub, &following,
                                    &object, &jobId, &jobType, &jobObject);
            if (r > 0 && seen.insert(name).second) services->push_back({name, std::string(description)});
        }
        if (r < 0) code = ErrorFromBus(nullptr, r);
    }
    sd_bus_message_unref(reply);
    if (code) return code;
    reply = nullptr;
    code = CallManager("ListUnitFilesByPatterns", &reply, "asas", 0, 1, "*.service");
    if (code) return code;
    {
        std::lock_guard<std::mutex> g(m_lock);
        int r = sd_bus_message_enter_container(reply, 'a', "(ss)");
        while (r > 0) {
            const char *file, *state;
            r = sd_bus_message_read(reply, "(ss)", &file, &state);
            if (r <= 0) break;
            // Unit files come as paths, and the name is what follows the last slash. For example,
            // "/etc/systemd/system/foo.service" gives "foo.service", which matches a loaded unit's
            // entry in seen.
            const char* slash = std::strrchr(file, '/');
            const std::string name = slash ? slash + 1 : file;
            if (seen.insert(name).second) services->push_back({name, std::nullopt});
        }
        if (r < 0) code = ErrorFromBus(nullptr, r);
    }
    sd_bus_message_unref(reply);
    return code;
}

}  // namespace hl::svc
