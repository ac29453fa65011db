// The libsystemd functions the layer calls (sd-login for sessions, sd-bus for the service control
// manager, sd_notify for a service's status), each a call into libsystemd loaded at the first of
// them: a process that asks for no session and no service (a script task under a relocated root, a
// registry command) does not load and relocate it and the compression and crypto libraries it
// brings. Hidden: they stand in for libsystemd's own only within the layer.
#include <cstdarg>

#pragma GCC visibility push(hidden)
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#pragma GCC visibility pop

#include "core/lazy_library.h"

HL_LAZY_LIBRARY(Systemd, HL_LIBSYSTEMD_SONAME)

#define SYSTEMD(name, ...) HL_LAZY_CALL(Systemd(), name, __VA_ARGS__)

int sd_get_sessions(char*** sessions) { SYSTEMD(sd_get_sessions, sessions); }
int sd_pid_get_session(pid_t pid, char** session) { SYSTEMD(sd_pid_get_session, pid, session); }
int sd_seat_get_active(const char* seat, char** session, uid_t* uid) { SYSTEMD(sd_seat_get_active, seat, session, uid); }
int sd_session_get_class(const char* session, char** clazz) { SYSTEMD(sd_session_get_class, session, clazz); }
int sd_session_get_display(const char* session, char** display) { SYSTEMD(sd_session_get_display, session, display); }
int sd_session_get_state(const char* session, char** state) { SYSTEMD(sd_session_get_state, session, state); }
int sd_session_get_tty(const char* session, char** display) { SYSTEMD(sd_session_get_tty, session, display); }
int sd_session_get_uid(const char* session, uid_t* uid) { SYSTEMD(sd_session_get_uid, session, uid); }

int sd_notify(int unset_environment, const char* state) { SYSTEMD(sd_notify, unset_environment, state); }

int sd_bus_new(sd_bus** ret) { SYSTEMD(sd_bus_new, ret); }
int sd_bus_open_system(sd_bus** ret) { SYSTEMD(sd_bus_open_system, ret); }
int sd_bus_set_address(sd_bus* bus, const char* address) { SYSTEMD(sd_bus_set_address, bus, address); }
int sd_bus_start(sd_bus* bus) { SYSTEMD(sd_bus_start, bus); }
sd_bus* sd_bus_flush_close_unref(sd_bus* bus) { SYSTEMD(sd_bus_flush_close_unref, bus); }
void sd_bus_error_free(sd_bus_error* e) { SYSTEMD(sd_bus_error_free, e); }
int sd_bus_error_is_set(const sd_bus_error* e) { SYSTEMD(sd_bus_error_is_set, e); }
int sd_bus_call_methodv(sd_bus* bus, const char* destination, const char* path, const char* interface,
                        const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types,
                        va_list ap) {
    SYSTEMD(sd_bus_call_methodv, bus, destination, path, interface, member, ret_error, reply, types, ap);
}
int sd_bus_get_property(sd_bus* bus, const char* destination, const char* path, const char* interface,
                        const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* type) {
    SYSTEMD(sd_bus_get_property, bus, destination, path, interface, member, ret_error, reply, type);
}
int sd_bus_get_property_string(sd_bus* bus, const char* destination, const char* path, const char* interface,
                               const char* member, sd_bus_error* ret_error, char** ret) {
    SYSTEMD(sd_bus_get_property_string, bus, destination, path, interface, member, ret_error, ret);
}
int sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                const char* member, sd_bus_error* ret_error, char type, void* ret_ptr) {
    SYSTEMD(sd_bus_get_property_trivial, bus, destination, path, interface, member, ret_error, type, ret_ptr);
}
int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
    SYSTEMD(sd_bus_message_enter_container, m, type, contents);
}
int sd_bus_message_read_strv(sd_bus_message* m, char*** l) { SYSTEMD(sd_bus_message_read_strv, m, l); }
sd_bus_message* sd_bus_message_unref(sd_bus_message* m) { SYSTEMD(sd_bus_message_unref, m); }
int sd_bus_message_readv(sd_bus_message* m, const char* types, va_list ap) { SYSTEMD(sd_bus_message_readv, m, types, ap); }
// The variadic reader hands its arguments on to the va_list one.
int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
    va_list ap;
    va_start(ap, types);
    const int r = sd_bus_message_readv(m, types, ap);
    va_end(ap);
    return r;
}
