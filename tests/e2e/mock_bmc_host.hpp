// The mock BMC inside a simulated host, where the binary finds its BMC unchanged: on 127.0.0.1:443 of the
// host's private network, with the mock's CA appended to the system trust store in the host's /etc.
//
//     MockBmcInHost bmc(host, {{"bmc_firmware_version", "VT4-26.04-3"}});
//     const auto result = host.run_shell(bmc.start_script() + "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 ...");
//     EXPECT_EQ(bmc.requests("POST").size(), 1u);
#pragma once

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell_command.hpp"
#include "simulated_host.hpp"
#include "support/file_text.hpp"
#include "support/mock_bmc_journal.hpp"

namespace kora_installer::e2e {

class MockBmcInHost {
  public:
    // Untrusted: the host's trust store is left without the mock's CA, as on a host not yet told of it.
    enum class Ca { Trusted, Untrusted };

    explicit MockBmcInHost(SimulatedHost& host, nlohmann::json scenario = nlohmann::json::object(),
                           Ca ca = Ca::Trusted)
        : host_(host) {
        // Resolved here: a data path that runs through /tmp would vanish behind the host's own /tmp.
        if (!scenario.contains("data_dir")) {
            scenario["data_dir"] =
                std::filesystem::canonical(std::string(KORA_TESTDATA_DIR) + "/redfish").string();
        }
        user_ = scenario.value("user", std::string("admin"));
        password_ = scenario.value("password", std::string("mock-password"));
        host_.write_file(std::string(DIR) + "/scenario.json", scenario.dump());
        const auto tls = host_.path_of(std::string(DIR) + "/tls");
        const std::string command = "python3 " + shell_quoted(script()) + " --make-certs-only --tls-dir " +
                                    shell_quoted(tls.string()) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make the mock BMC's certificates");
        if (ca == Ca::Trusted)
            host_.write_file("/etc/ssl/certs/ca-certificates.crt",
                             testing::read_file("/etc/ssl/certs/ca-certificates.crt") + "\n" +
                                 testing::read_file(tls / "ca.pem"));
    }

    // Bash lines that start the mock in the background, wait until it listens, and stop it when the
    // script exits. Put them in front of the commands of `SimulatedHost::run_shell`.
    std::string start_script() const {
        const std::string dir(DIR);
        return "python3 " + shell_quoted(script()) + " --scenario " + dir + "/scenario.json --state-dir " +
               dir + "/state --tls-dir " + dir + "/tls --bind 127.0.0.1 --port 443 >>" + dir +
               "/mock.log 2>&1 &\n" +
               "mock_bmc_pid=$!\n"
               "trap 'kill $mock_bmc_pid 2>/dev/null; wait $mock_bmc_pid 2>/dev/null' EXIT\n"
               "for _ in $(seq 400); do [ -e " +
               dir + "/state/ready.json ] && break; sleep 0.05; done\n" + "[ -e " + dir +
               "/state/ready.json ] || { echo 'mock BMC did not start' >&2; cat " + dir +
               "/mock.log >&2; exit 125; }\n";
    }

    // Bash lines that wait, at most a minute, until the mock has been sent a request of `method` whose path
    // begins with `path`.
    std::string wait_for_request_script(const std::string& method, const std::string& path) const {
        return "for _ in $(seq 1200); do grep -qF " +
               shell_quoted("\"method\": \"" + method + "\", \"path\": \"" + path) + " " + std::string(DIR) +
               "/state/journal.jsonl 2>/dev/null && break; sleep 0.05; done\n";
    }

    std::vector<nlohmann::json> journal() const {
        return testing::read_mock_journal(host_.path_of(std::string(DIR) + "/state/journal.jsonl"));
    }
    std::vector<nlohmann::json> requests(std::string_view method = {}, std::string_view path = {}) const {
        return testing::mock_requests(journal(), method, path);
    }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

  private:
    static constexpr std::string_view DIR = "/tmp/mock_bmc";

    static std::string script() { return std::string(KORA_SOURCE_DIR) + "/tests/fakes/mock_bmc/mock_bmc.py"; }

    SimulatedHost& host_;
    std::string user_;
    std::string password_;
};

}  // namespace kora_installer::e2e
