// GetComputerNameW and GetComputerNameExW, under host names set in a private UTS namespace.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "test_root.h"
#include "win32/core.h"

namespace {

// size goes in as the buffer capacity; on success it comes back as the length without the NUL.
std::u16string Ex(COMPUTER_NAME_FORMAT type) {
    WCHAR buf[300];
    DWORD size = 300;
    if (!GetComputerNameExW(type, buf, &size)) return u"<fail>";
    return std::u16string(buf, size);
}

// Runs `checks` in a child with its own host name; the child's gtest failures show in its output
// and make it exit non-zero.
void WithHostName(const char* host, const std::function<void()>& checks) {
    // The child unshares its UTS namespace before setting the host name, so the machine's own name
    // is untouched. Exit code 77 is reserved for "could not set up" and turns into a skip.
    if (!hl_test::IsRoot()) GTEST_SKIP() << "setting a host name needs root";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(host, std::strlen(host)) != 0) _exit(77);
        checks();
        // _exit skips atexit handlers and static destructors copied from the parent, and the
        // child's failure state becomes its exit code.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private UTS namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComputerName, NetBiosNameIsTheFirstLabelInUpperCaseCutTo15) {
    WithHostName("build-server-number-7.lab.example.org", [] {
        WCHAR buf[16];
        DWORD size = 16;
        EXPECT_TRUE(GetComputerNameW(buf, &size));
        // The first label, upper-cased and cut to 15 characters, is returned with size 15. A
        // buffer of 15 then fails with ERROR_BUFFER_OVERFLOW and reports 16, which includes the
        // NUL.
        EXPECT_EQ(size, 15u);
        EXPECT_EQ(std::u16string(buf), u"BUILD-SERVER-NU");
        DWORD small = 15;
        SetLastError(0);
        EXPECT_FALSE(GetComputerNameW(buf, &small));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        EXPECT_EQ(small, 16u);
        EXPECT_EQ(Ex(ComputerNameNetBIOS), u"BUILD-SERVER-NU");
    });
}

TEST(ComputerName, DnsForms) {
    WithHostName("Web01.lab.example.org", [] {
        EXPECT_EQ(Ex(ComputerNameDnsHostname), u"Web01");
        EXPECT_EQ(Ex(ComputerNamePhysicalDnsHostname), u"Web01");
        EXPECT_EQ(Ex(ComputerNameDnsDomain), u"lab.example.org");
        EXPECT_EQ(Ex(ComputerNameDnsFullyQualified), u"Web01.lab.example.org");
        EXPECT_EQ(Ex(ComputerNamePhysicalDnsFullyQualified), u"Web01.lab.example.org");
        // Probe, then read with the size asked for.
        DWORD size = 0;
        SetLastError(0);
        // A null buffer with size 0 fails with ERROR_MORE_DATA and reports 6, that is "Web01" plus
        // the NUL. Reading with that size then returns 5.
        EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(size, 6u);
        WCHAR buf[6];
        EXPECT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size));
        EXPECT_EQ(size, 5u);
        // An unknown format number is a parameter error.
        EXPECT_FALSE(GetComputerNameExW(static_cast<COMPUTER_NAME_FORMAT>(99), buf, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    });
}

TEST(ComputerName, ShortHostNameHasNoDomain) {
    WithHostName("agent", [] {
        // A single-label name has an empty domain, and its fully qualified form is the bare name.
        EXPECT_EQ(Ex(ComputerNameDnsDomain), u"");
        EXPECT_EQ(Ex(ComputerNameDnsFullyQualified), u"agent");
        EXPECT_EQ(Ex(ComputerNameNetBIOS), u"AGENT");
    });
}

}  // namespace
