// A private systemd for the tests that control services: booted once per test program in its own
// mount, process, cgroup and host-name namespaces, with tmpfs over /etc/systemd/system, /run (and
// so /run/systemd), /var/lib/systemd and /tmp, so that no unit, drop-in or link a test makes ever reaches the
// host. Of the machine's /tmp only the folders the program reaches are seen inside: the top folders
// below /tmp of its build tree, its source tree and TMPDIR, bound back at the same paths. The test
// program itself then runs again inside those namespaces (as `nsenter -t <pid> -m -p` would start
// it), so the code under test finds that systemd on /run/systemd/private and writes where it reads.
// systemd is ended by SIGKILL of its process id and its groups removed afterwards.
//
// A program opts in with one line at namespace scope:
//   static auto* const sandbox = hl_test::UseSystemdSandbox({{"plain.service", "..."}});
// Its tests start with HL_REQUIRE_SYSTEMD_SANDBOX(); which skips, saying why, only where the
// machine cannot boot the sandbox (not root, no cgroup2, no systemd).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hl_test {

// Unit files by name; each is written to the sandbox's unit folder before systemd boots.
using UnitFiles = std::map<std::string, std::string>;

// Registers the sandbox as the program's global test environment.
::testing::Environment* UseSystemdSandbox(const UnitFiles& units);

// Empty inside a booted sandbox; otherwise why the sandbox is not there.
std::string SystemdSandboxUnavailable();
// The folder systemd loads the test units from (its /run/systemd/system).
std::string SandboxUnitFolder();
// Writes a unit file into the unit folder and has systemd reload; false when either failed.
bool WriteSandboxUnit(const std::string& name, const std::string& text);

struct CommandOutput {
    int exitCode = -1;
    std::string out;  // standard output and error together
};
// Runs a command inside the sandbox (for instance systemctl) and collects what it printed.
CommandOutput RunInSandbox(const std::vector<std::string>& argv);
// `systemctl show -p <property> --value <unit>` without the line end; "" on failure.
std::string UnitProperty(const std::string& unit, const std::string& property);

}  // namespace hl_test

#define HL_REQUIRE_SYSTEMD_SANDBOX()                                                             \
    do {                                                                                         \
        const std::string hlWhyNot = ::hl_test::SystemdSandboxUnavailable();                    \
        if (!hlWhyNot.empty()) GTEST_SKIP() << "no private systemd on this machine: " << hlWhyNot; \
    } while (0)
