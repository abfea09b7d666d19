// The mock BMC as whole-binary tests meet it: the standard port of a private network, trusted through the
// host's system store alone.
#include "mock_bmc_host.hpp"

#include <gtest/gtest.h>

#include "simulated_host_test.hpp"

namespace kora_installer::e2e {
namespace {

using MockBmcHostTest = SimulatedHostTest;

TEST_F(MockBmcHostTest, AnswersOnPort443TrustedThroughTheSystemStore) {
    MockBmcInHost bmc(host);
    const auto result = host.run_shell(bmc.start_script() +
                                       "curl -sS -o /dev/null -w '%{http_code}' -u admin:mock-password "
                                       "https://127.0.0.1/redfish/v1/Managers");
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "200");
    const auto requests = bmc.requests("GET", "/redfish/v1/Managers");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["host"], "127.0.0.1");
}

}  // namespace
}  // namespace kora_installer::e2e
