#include "kora_installer/utils/redfish/eject_strategy.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/redfish_test_support.hpp"

namespace kora_installer::utils::redfish {
namespace {

// One step of a run: at `time`, a BootProgress report (empty: none), then the question.
struct Step {
    double time;
    std::string report;
    bool expect_eject;
};

void play(EjectMode mode, double stable_seconds, const std::vector<Step>& steps) {
    double clock = 0;
    EjectStrategy strategy(mode, stable_seconds, [&] { return clock; });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock = steps[i].time;
        if (!steps[i].report.empty()) strategy.on_boot_progress(steps[i].report);
        EXPECT_EQ(strategy.should_eject_now(), steps[i].expect_eject)
            << to_string(mode) << " step " << i << " at " << clock;
    }
}

TEST(EjectStrategy, OsRunningStableWaitsForTheReentryToHold) {
    play(EjectMode::OSRUNNING_STABLE, 120,
         {{0, "", false},
          {0, "OSRunning", false},  // the stale read from before the reset
          {0, "OSBootStarted", false},
          {10, "OSRunning", false},
          {20, "OSBootStarted", false},
          {30, "OSRunning", false},
          {100, "OSRunning", false},  // a repeat does not restart the timer
          {149.9, "", false},
          {150, "", true},
          {151, "", false}});
    // A dip restarts the timer at the re-entry.
    play(EjectMode::OSRUNNING_STABLE, 120,
         {{0, "OSBootStarted", false},
          {10, "OSRunning", false},
          {20, "OSBootStarted", false},
          {30, "OSRunning", false},
          {60, "OSBootStarted", false},
          {70, "OSRunning", false},
          {189.9, "", false},
          {190, "", true}});
    // One OSRunning period after the cycle began never fires.
    play(EjectMode::OSRUNNING_STABLE, 0,
         {{0, "OSBootStarted", false}, {1, "OSRunning", false}, {9999, "", false}});
    play(EjectMode::OSRUNNING_STABLE, 0,
         {{0, "OSBootStarted", false},
          {1, "OSRunning", false},
          {2, "OSBootStarted", false},
          {3, "OSRunning", true}});
}

TEST(EjectStrategy, FirstOsRunningAndManual) {
    play(EjectMode::FIRST_OSRUNNING, 120,
         {{0, "", false},
          {0, "OSRunning", false},
          {1, "OSBootStarted", false},
          {2, "OSRunning", true},
          {3, "", false}});
    // Fires at the first question after the counted OSRunning, even once the card has left it again.
    double clock = 0;
    EjectStrategy late(EjectMode::FIRST_OSRUNNING, 120, [&] { return clock; });
    for (const auto* state : {"OSBootStarted", "OSRunning", "OSBootStarted"}) late.on_boot_progress(state);
    EXPECT_TRUE(late.should_eject_now());
    EXPECT_FALSE(late.should_eject_now());

    play(EjectMode::MANUAL, 0,
         {{0, "OSBootStarted", false},
          {1, "OSRunning", false},
          {2, "OSBootStarted", false},
          {3, "OSRunning", false},
          {1e9, "", false}});
}

TEST(EjectStrategy, ClockAndModeTexts) {
    int reads = 0;
    EjectStrategy counted(EjectMode::OSRUNNING_STABLE, 0, [&] {
        ++reads;
        return 5.0;
    });
    for (const auto* state : {"OSBootStarted", "OSRunning", "OSBootStarted", "OSRunning"})
        counted.on_boot_progress(state);
    EXPECT_TRUE(counted.should_eject_now());
    EXPECT_EQ(reads, 2);  // the re-entry and the question

    // Without a clock of its own it reads the monotonic clock: zero seconds of stability pass at once.
    EjectStrategy real(EjectMode::OSRUNNING_STABLE, 0);
    for (const auto* state : {"OSBootStarted", "OSRunning", "OSBootStarted", "OSRunning"})
        real.on_boot_progress(state);
    EXPECT_TRUE(real.should_eject_now());

    for (const auto mode : {EjectMode::MANUAL, EjectMode::FIRST_OSRUNNING, EjectMode::OSRUNNING_STABLE})
        EXPECT_EQ(eject_mode_from_string(to_string(mode)), mode);
    EXPECT_EQ(to_string(EjectMode::OSRUNNING_STABLE), "osrunning-stable");
    try {
        eject_mode_from_string("OSRunning-Stable");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "'OSRunning-Stable' is not a valid EjectMode");
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish

namespace kora_installer::utils::redfish {
namespace {

// The strategy fed from the mock BMC's boot timeline after an Arm reset, as the install monitor feeds
// it: every change of BootProgress.LastState, and the question after every poll.
class EjectStrategyAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    // The states reported up to the poll at which the strategy said yes; empty when it never did.
    std::vector<std::string> reported_until_eject(EjectMode mode) {
        auto client = kora_installer::testing::mock_client(*bmc_);
        client->post("/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset",
                     Json{{"ResetType", "ArmReset"}}, {200, 202, 204});
        double clock = 0;
        EjectStrategy strategy(mode, 30, [&] { return clock; });
        std::vector<std::string> reported;
        for (int poll = 0; poll < 40; ++poll, clock += 5) {
            const auto system = client->get("/redfish/v1/Systems/Card1-SoC").json_object();
            const auto state = system["BootProgress"]["LastState"].get<std::string>();
            if (reported.empty() || reported.back() != state) {
                reported.push_back(state);
                strategy.on_boot_progress(state);
            }
            if (strategy.should_eject_now()) return reported;
        }
        return {};
    }
};

TEST_F(EjectStrategyAgainstMock, EjectsOnlyOnceTheInstalledSystemRuns) {
    const std::vector<std::string> installer_boot = {"OSRunning",
                                                     "PrimaryProcessorInitializationStarted",
                                                     "SecondaryProcessorInitializationStarted",
                                                     "PCIResourceConfigStarted",
                                                     "SystemHardwareInitializationComplete",
                                                     "OSBootStarted",
                                                     "OSRunning"};
    EXPECT_EQ(reported_until_eject(EjectMode::FIRST_OSRUNNING), installer_boot);

    bmc_->reset();
    auto installed = installer_boot;
    for (const auto* state : {"SystemHardwareInitializationComplete", "OSBootStarted", "OSRunning"})
        installed.emplace_back(state);
    EXPECT_EQ(reported_until_eject(EjectMode::OSRUNNING_STABLE), installed);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
