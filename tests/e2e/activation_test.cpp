// Activation only on simulated hosts of 1 to 32 cards, through card_probe: every card's activation runs at
// once on its boot channel; cards succeed, fail or hang past the (shortened) deadline, and the report, the
// completion lines and the result name each card's own outcome. The bar reaches the terminal only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "card_host.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;

const RunOptions kPatient{std::chrono::milliseconds(120000), ""};
constexpr const char* kVtbInstall = "/usr/sbin/vtb-install";

enum class Outcome { succeeds, fails, hangs, unclear };

Outcome outcome_of(int index) {
    return static_cast<Outcome>(index % 4);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class ActivationHosts : public SimulatedHostTest, public ::testing::WithParamInterface<int> {};

// The deadline lies on a clock the test holds: once every other card is done, however long a loaded machine
// took for it, the clock moves past the deadline. The hung tools' time-out comes eight seconds later, while
// the activation stops looking at the cards within a twentieth of a second of the deadline.
TEST_P(ActivationHosts, EachCardIsReportedWithItsOwnOutcome) {
    const int count = GetParam();
    std::string command = SteppedClock::program_env("card_probe") +
                          "\"$KORA_CARD_PROBE\" activate --timeout 48 --deadline 30 --poll 0.2";
    int hanging = 0;
    std::vector<CardSpec> cards;
    FakeTool& vtb_install = host.fake_tool_at(kVtbInstall);
    for (int index = 0; index < count; ++index) {
        const CardSpec card = host.add_card(card_of(CardType::VT3, 0x10 + index, index));
        cards.push_back(card);
        command.append(" ").append(shell_quoted(card.address + "=" + *card.tbus_name + "=" + *card.psid));
        FakeRule& rule = vtb_install.on({"-v", "-a", "1", "-r", *card.tbus_name});
        switch (outcome_of(index)) {
            case Outcome::succeeds:
                rule.prints("Activating pending firmware\nLive Patch NIC Firmware reset done\n");
                break;
            case Outcome::fails:
                rule.prints("ERROR: Failed to activate LFWP, PCIe device not found\n").exits(1);
                break;
            case Outcome::hangs:
                rule.sleeps(300).prints("never reached\n");
                ++hanging;
                break;
            case Outcome::unclear:
                rule.prints("Bye\n").exits(2);
                break;
        }
    }

    const SteppedClock clock(host);
    // A card's done line comes once its tool has ended.
    const std::string others_done = "[ \"$(grep -c ' done: Device ' " + std::string(SteppedClock::kOutput) +
                                    ")\" = " + std::to_string(count - hanging) + " ]";
    const RunResult result = host.run_shell(SteppedClock::leap_when(command, others_done, "+40"), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    const nlohmann::json probe = *probe_result(result);
    nlohmann::json succeeded = nlohmann::json::array();
    std::size_t failures = 0;
    std::size_t hung = 0;
    for (int index = 0; index < count; ++index) {
        const CardSpec& card = cards[index];
        const std::string line_start = ". " + card.address + " (PSID: " + *card.psid + ") - ";
        switch (outcome_of(index)) {
            case Outcome::succeeds:
                succeeded.push_back(card.address);
                EXPECT_NE(result.out.find(line_start + "Activation successful"), std::string::npos) << result;
                EXPECT_NE(result.out.find("done: Device " + card.address + " - SUCCESS"), std::string::npos);
                break;
            case Outcome::fails:
                ++failures;
                EXPECT_NE(
                    result.out.find(line_start +
                                    "Live Patch NIC Firmware reset not supported, PCIe device not found"),
                    std::string::npos)
                    << result;
                EXPECT_NE(result.out.find("done: Device " + card.address + " - FAILED"), std::string::npos);
                break;
            case Outcome::hangs:
                ++failures;
                // Given up at the deadline without a completion line; the report shows what its thread
                // reached.
                EXPECT_NE(result.out.find(line_start + "Activation command failed with return code 124"),
                          std::string::npos)
                    << result;
                EXPECT_EQ(result.out.find("done: Device " + card.address), std::string::npos);
                ++hung;
                break;
            case Outcome::unclear:
                ++failures;
                EXPECT_NE(result.out.find(line_start + "Activation command failed with return code 2"),
                          std::string::npos)
                    << result;
                break;
        }
        EXPECT_EQ(host.cards().tbus_commands(*card.tbus_name), std::vector<std::string>{"DISPLAY_LEVEL 2"});
    }
    EXPECT_EQ(probe["all_successful"], failures == 0);
    EXPECT_EQ(probe["successful"], succeeded);
    EXPECT_NE(result.out.find("\nSummary: " + std::to_string(succeeded.size()) + "/" + std::to_string(count) +
                              " devices successfully activated\n"),
              std::string::npos);
    EXPECT_EQ(host.calls_of("vtb-install").size(), static_cast<std::size_t>(count));
    EXPECT_EQ(result.left_running, std::vector<std::string>{}) << "a hung activation outlived its time-out";

    const std::string log = testing::read_file(host.log_dirs().at(0) / "VT_Upgrade.log");
    EXPECT_EQ(count_of(log, " done: Device "), count - hung) << "completion lines reach the run log";
    EXPECT_EQ(log.find(" activation(s): "), std::string::npos) << "the bar stays out of the run log";
    EXPECT_NE(result.out.find(" activation(s): "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ActivationHosts, ::testing::Values(1, 8, 32));

}  // namespace
}  // namespace kora_installer::e2e
