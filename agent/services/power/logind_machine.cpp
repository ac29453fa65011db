// The real machine: logind over the system bus. Restarts and shutdowns are scheduled a short delay
// ahead, so that the service can tell an action that has not started yet; suspend and hibernate
// start at once.
#include <systemd/sd-bus.h>
#include <time.h>

#include <string>

#include "hl/errno_map.h"
#include "hl/strings.h"
#include "power_machines.h"

namespace {

// logind's bus name, object path and manager interface, used by every call below.
constexpr char kDestination[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
// SuspendWithFlags and HibernateWithFlags: check inhibitor locks even for root.
constexpr uint64_t kRootCheckInhibitors = 1;

// Named bus errors are checked first: an inhibitor lock maps to ERROR_BUSY and access denied to
// E_ACCESSDENIED. Otherwise a negative `r` is turned into its errno and mapped through
// hl::Win32ErrorFromErrno. A non-negative `r` carries no errno and is mapped as EIO.
HRESULT FromBusResult(int r, const sd_bus_error* error) {
    if (error && sd_bus_error_has_name(error, "org.freedesktop.login1.BlockedByInhibitorLock"))
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    if (error && sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED)) return E_ACCESSDENIED;
    return HRESULT_FROM_WIN32(hl::Win32ErrorFromErrno(r < 0 ? -r : EIO));
}

// Opens the system bus for one call. get() is null when opening failed, and result() then gives
// the error to report.
class Bus {
public:
    Bus() { m_result = sd_bus_open_system(&m_bus); }
    ~Bus() { sd_bus_flush_close_unref(m_bus); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* get() const { return m_result >= 0 ? m_bus : nullptr; }
    int result() const { return m_result; }

private:
    sd_bus* m_bus = nullptr;
    int m_result = 0;
};

class LogindMachine final : public PowerMachine {
public:
    bool RebootPending() override { return RebootRequiredMarkerExists(); }

    // Only suspend and hibernate are asked about; reboot and poweroff always count as supported.
    // "challenge" means allowed after authentication, so it counts too. A bus that cannot be
    // opened or a failed call gives false.
    bool Supports(PowerVerb verb) override {
        const char* method = verb == PowerVerb::Suspend ? "CanSuspend" : verb == PowerVerb::Hibernate ? "CanHibernate" : nullptr;
        if (!method) return true;
        Bus bus;
        if (!bus.get()) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* answer = nullptr;
        bool can = sd_bus_call_method(bus.get(), kDestination, kPath, kManager, method, &error, &reply, "") >= 0 &&
                   sd_bus_message_read(reply, "s", &answer) >= 0 && answer &&
                   (std::string(answer) == "yes" || std::string(answer) == "challenge");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return can;
    }

    // ListInhibitors returns entries of (what, who, why, mode, uid, pid), where `what` is a
    // colon-separated list. Wrapping both sides in colons matches whole entries only. For example,
    // ":sleep:shutdown:" contains ":shutdown:", but ":handle-power-key:" does not. Only "block"
    // locks count, and the first match stops the loop. A bus that cannot be opened gives an empty
    // result.
    std::u16string BlockingInhibitor(PowerVerb verb) override {
        const std::string what = verb == PowerVerb::Reboot || verb == PowerVerb::PowerOff ? "shutdown" : "sleep";
        Bus bus;
        if (!bus.get()) return {};
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::u16string blocker;
        if (sd_bus_call_method(bus.get(), kDestination, kPath, kManager, "ListInhibitors", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
            const char *whats, *who, *why, *mode;
            uint32_t uid, pid;
            while (blocker.empty() &&
                   sd_bus_message_read(reply, "(ssssuu)", &whats, &who, &why, &mode, &uid, &pid) > 0)
                if (std::string(mode) == "block" && (":" + std::string(whats) + ":").find(":" + what + ":") != std::string::npos)
                    blocker = hl::Utf8ToUtf16(std::string(who) + " (" + why + ")");
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return blocker;
    }

    HRESULT Start(PowerVerb verb, bool ignoreInhibitors, DWORD delaySeconds, const std::u16string&) override {
        Bus bus;
        if (!bus.get()) return FromBusResult(bus.result(), nullptr);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r;
        // ScheduleShutdown takes a realtime time in microseconds. For example, now = 1000.5 s and
        // a delay of 30 gives 1,000,500,000 + 30,000,000 = 1,030,500,000.
        if (verb == PowerVerb::Reboot || verb == PowerVerb::PowerOff) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const uint64_t due = static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_nsec) / 1000 +
                                 static_cast<uint64_t>(delaySeconds) * 1000000ULL;
            r = sd_bus_call_method(bus.get(), kDestination, kPath, kManager, "ScheduleShutdown", &error, nullptr, "st",
                                   verb == PowerVerb::Reboot ? "reboot" : "poweroff", due);
        } else {
            // Flags of 0 let root pass inhibitor locks. kRootCheckInhibitors makes logind honour
            // them even for root.
            r = sd_bus_call_method(bus.get(), kDestination, kPath, kManager,
                                   verb == PowerVerb::Suspend ? "SuspendWithFlags" : "HibernateWithFlags", &error, nullptr,
                                   "t", ignoreInhibitors ? uint64_t{0} : kRootCheckInhibitors);
        }
        HRESULT hr = r >= 0 ? S_OK : FromBusResult(r, &error);
        sd_bus_error_free(&error);
        return hr;
    }

    HRESULT ActionWaiting(bool* waiting) override {
        *waiting = false;
        Bus bus;
        if (!bus.get()) return FromBusResult(bus.result(), nullptr);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // logind reports (type, time) for the scheduled shutdown. An empty type or a zero time
        // means nothing is scheduled.
        int r = sd_bus_get_property(bus.get(), kDestination, kPath, kManager, "ScheduledShutdown", &error, &reply, "(st)");
        const char* type = nullptr;
        uint64_t due = 0;
        if (r >= 0) r = sd_bus_message_read(reply, "(st)", &type, &due);
        if (r >= 0) *waiting = type && *type && due != 0;
        HRESULT hr = r >= 0 ? S_OK : FromBusResult(r, &error);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return hr;
    }
};

}  // namespace

std::unique_ptr<PowerMachine> MakeLogindMachine() { return std::make_unique<LogindMachine>(); }
