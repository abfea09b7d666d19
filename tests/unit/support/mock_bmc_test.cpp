// The C++ side of the mock BMC: it starts with a CA that a stock client trusts for 127.0.0.1, checks the
// credentials, journals what it got, takes knobs while running, and leaves no process behind.
#include "support/mock_bmc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "kora_installer/utils/core/commands.hpp"

namespace kora_installer::testing {
namespace {

using utils::core::run_command;
using utils::core::shell_quote;

// curl's status line for one request, so the mock is judged by a client that no one here wrote.
std::string curl_status(const MockBmc& bmc, const std::string& path, const std::string& credentials) {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --cacert " +
                                shell_quote(bmc.ca_bundle().string()) +
                                (credentials.empty() ? "" : " -u " + shell_quote(credentials)) +
                                " https://127.0.0.1:" + std::to_string(bmc.port()) + path;
    return run_command(command, 30).output;
}

TEST(MockBmcFixture, ServesOverTrustedTlsChecksCredentialsAndJournals) {
    pid_t pid = 0;
    {
        MockBmc bmc(nlohmann::json{{"password", "s3cret"}});
        pid = bmc.pid();
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Managers", ""), "401");
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Managers", "admin:wrong"), "401");
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Managers", bmc.user() + ":" + bmc.password()), "200");

        bmc.set_knobs({{"faults", {{{"path", "/redfish/v1/Systems"}, {"times", 1}, {"status", 503}}}}});
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Systems", "admin:s3cret"), "503");
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Systems", "admin:s3cret"), "200");

        const auto requests = bmc.requests("GET", "/redfish/v1/Systems");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0]["status"], 503);
        EXPECT_EQ(requests[1]["headers"]["Authorization"], "Basic YWRtaW46czNjcmV0");
        EXPECT_EQ(bmc.state()["slots"]["IMAGE"]["Inserted"], false);

        bmc.set_knobs({{"faults", {{{"path", "/redfish/v1/Systems"}, {"status", 403}}}}});
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Systems", "admin:s3cret"), "403");
        bmc.reset();
        EXPECT_EQ(curl_status(bmc, "/redfish/v1/Systems", "admin:s3cret"), "200");
    }
    EXPECT_NE(::kill(pid, 0), 0) << "the mock outlived its fixture";
}

}  // namespace
}  // namespace kora_installer::testing
