// The controller against the tests' private systemd: the wait across the tick count's wrap, and
// names taken in the service's own case.
#include <string>

#include <gtest/gtest.h>

#include "CServiceController.h"
#include "hl/faults.h"
#include "systemd_sandbox.h"
#include "test_root.h"

namespace {

static auto* const sandbox = hl_test::UseSystemdSandbox({
    {"slow.service", "[Unit]\nDefaultDependencies=no\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/sleep 3\n"},
    {"QamHubClient.service", "[Unit]\nDefaultDependencies=no\n[Service]\nType=exec\nExecStart=/bin/sleep infinity\n"},
});

TEST(ServiceController, AWaitStartedJustBeforeTheTickCountWrapsRunsOnToTheTarget) {
    HL_REQUIRE_SYSTEMD_SANDBOX();
    // 2 s before the wrap: "now <= start + 30000" would be false after the first poll.
    hl::SetTickCountOffset(0);
    hl::SetTickCountOffset(0xFFFFFFFFu - 2000u - GetTickCount() + 1u);
    ASSERT_GT(GetTickCount(), 0xFFFFFFFFu - 2100u);
    CServiceController controller(u"slow");
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), controller.Start());
    EXPECT_LT(GetTickCount(), 30000u) << "the wait went past the wrap";
    hl::SetTickCountOffset(0);
    EXPECT_EQ("active", hl_test::UnitProperty("slow.service", "ActiveState"));
}

TEST(ServiceController, ANameInAnotherCaseBecomesTheServicesOwn) {
    HL_REQUIRE_SYSTEMD_SANDBOX();
    // The restart script names the unit, and unit names are case-sensitive.
    CServiceController controller(u"qamhubclient");
    EXPECT_EQ(CZvrString(u"QamHubClient"), controller.ServiceName());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), controller.GetStatus());
}

}  // namespace
