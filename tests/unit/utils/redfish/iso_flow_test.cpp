// The ISO install flow against the in-process mock BMC, with the monitor's polls, its budget and the
// stable hold shortened through the flows' timing record.
#include <gtest/gtest.h>

#include <fstream>

#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "support/mock_bmc.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

// Runs the whole install for one BMC through _iso_one_bmc and judges it by the returned record,
// the event log of the run and the requests the mock received. SetUp replaces the flow timings
// shared by the whole process, so that waits take fractions of a second, and TearDown must put the
// defaults back or later tests would inherit them. conn() and local() supply the BMC's address and
// a small image to serve, and events() finds the log the flow wrote.
class IsoFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        FlowTimings timings;
        timings.monitor_budget_s = 3.0;
        timings.monitor_poll_s = 0.02;
        timings.osrunning_stable_s = 0.1;
        timings.task_waiter = [](RedfishClient& client, std::string_view handle, double timeout_s,
                                 const TaskWaitOptions& options) {
            // Copies the flow's options and changes only the poll interval, so the timeout and any
            // progress callback still reach the real waiter.
            TaskWaitOptions fast = options;
            fast.poll_s = 0.02;
            return TaskWaiter::wait(client, handle, timeout_s, fast);
        };
        set_flow_timings_for_tests(timings);
        std::ofstream(dir.path() / "os.iso", std::ios::binary) << std::string(4096, 'x');
    }
    void TearDown() override { set_flow_timings_for_tests({}); }

    BMCConnectionConfig conn(const testing::MockBmc& bmc) const {
        BMCConnectionConfig c;
        c.host = "127.0.0.1";
        c.port = bmc.port();
        // The client verifies the mock's certificate against the mock's own CA bundle, so
        // verification stays switched on.
        c.verify = bmc.ca_bundle().string();
        c.user = bmc.user();
        c.password = bmc.password();
        return c;
    }
    ISOConfig local() const {
        ISOConfig cfg;
        cfg.image_path = (dir.path() / "os.iso").string();
        cfg.auto_serve = true;
        return cfg;
    }
    // Returns the first install log in the directory, or an empty string if none matches.
    // Directory order is unspecified, so there should be one log at a time; a missing directory
    // throws.
    std::string events() const {
        for (const auto& entry : std::filesystem::directory_iterator(run.path() / "BMC_127_0_0_1_logs"))
            if (entry.path().filename().string().starts_with("BMC_127_0_0_1_iso_install_")) {
                std::ifstream in(entry.path());
                return std::string(std::istreambuf_iterator<char>(in), {});
            }
        return "";
    }

    testing::RunLogDir run;
    testing::TempDir dir;
};

TEST_F(IsoFlow, FollowsEveryBootStateAndEjectsOnceTheInstalledSystemHolds) {
    // The slot starts with an old image inserted, and the firmware version changes with the
    // install. The record must still give the version read beforehand, ending in -3 and not -4.
    testing::MockBmc bmc(
        {{"virtual_media", {{"initial", {{"IMAGE", {{"Inserted", true}, {"Image", "http://old/x.iso"}}}}}}},
         {"bmc_firmware_version_after_install", "VT4-26.04-4"}});
    const auto record = _iso_one_bmc(conn(bmc), local(), true);
    EXPECT_EQ(record["status"], "success") << record.dump();
    EXPECT_EQ(record["last_boot_progress"], "OSRunning");
    EXPECT_EQ(record["bmc_firmware_version_before"], "VT4-26.04-3");
    const std::string log = events();
    // Each text is searched for on its own, so their order is not checked. Entries without a
    // closing newline have a part that varies, such as the port.
    for (const char* line :
         {"] connected \u2014 BMC FW VT4-26.04-3\n",
          "] auto-serving ISO at http://127.0.0.1:", "] pre-flight passed; uploading ISO\n",
          "] media inserted; triggering ArmReset\n", "] ArmReset posted\n", "] BootProgress \u2192 ",
          "] eject condition met; ejecting media\n", "] status: success\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The stale image was ejected before anything was pulled.
    const auto posts = bmc.requests("POST");
    // Has to stop the test, because posts[0] is read next.
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts[0].value("path", "").find("EjectMedia"), std::string::npos);
}

TEST_F(IsoFlow, FailuresEndTheInstallWithTheirSummary) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        const char* event;
        bool reset_posted;
    };
    // The first two cases fail before the reset, so none may be posted. In the third the reset
    // goes out but the boot state never moves on, and only the monitor's budget of 3 s ends the
    // run.
    const std::vector<Case> cases = {
        {"insert refused",
         {{"faults", {{{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}}}}},
         "FAILED: ",
         false},
        {"boot override refused",
         {{"faults", {{{"method", "PATCH"}, {"path_regex", "/Settings$"}, {"status", 400}}}}},
         "FAILED: ",
         false},
        {"never leaves OSRunning",
         {{"boot", {{"timeline", {{{"LastState", "OSRunning"}, {"polls", 1}}}}}}},
         "media release attempted after timeout",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mock for each case, so no fault or journal entry carries over.
        testing::MockBmc bmc(c.scenario);
        const auto record = _iso_one_bmc(conn(bmc), local(), false);
        EXPECT_EQ(record["status"], "failed");
        EXPECT_TRUE(record["error"].is_string());
        EXPECT_FALSE(record.contains("last_boot_progress"));
        const std::string log = events();
        EXPECT_NE(log.find(c.event), std::string::npos) << log;
        EXPECT_EQ(log.find("ArmReset posted") != std::string::npos, c.reset_posted) << log;
        // Checks the log against what the mock received: with reset_posted false the list must be
        // empty, with true it must not be.
        EXPECT_TRUE(
            bmc.requests("POST", "/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset").empty() !=
            c.reset_posted);
        if (c.reset_posted) {
            // Searching backwards from position 0 matches only at the start, which leaves the text
            // inside the parentheses open.
            EXPECT_EQ(
                record["error"].get<std::string>().rfind("ISO installation timed out after 60 minutes (", 0),
                0u);
        }
        // Removed so that events() finds only the next case's log.
        std::filesystem::remove_all(run.path() / "BMC_127_0_0_1_logs");
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish
