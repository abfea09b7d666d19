/*
 * Checks how firmware activation is judged and reported: the verdict drawn from a tool's output,
 * the printed summary, and the two cases where no command runs, an empty card list and a card
 * without a boot channel. Results travel in an ActivationProgress keyed by raw device pointers, so
 * the shared pointers held by a test must outlive the table. The printed text is compared whole,
 * which makes blank lines and rules part of what is tested.
 */
#include "kora_installer/utils/installation/activation_flow.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_fds.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::installation {
namespace {

// Failure outranks success: a "reset done" line followed by a "reset failed" line is a failure. A
// specific reason, such as a missing PCIe device, is preferred to the general "Firmware activation
// failed", and a bare "error" in lower case is enough to fail. Empty output and output with no
// known words count as failures too, with reasons of their own.
TEST(ActivationOutputTest, IndicatorsAndWordsDecideTheVerdict) {
    struct Case {
        std::string output;
        bool success;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {"", false, "No output received"},
             {"Live Patch NIC Firmware reset done", true, "Activation successful"},
             {"step 1\nRuntime upgrade finished\n", true, "Activation successful"},
             {"Live Patch NIC Firmware reset done\nERROR: Live Patch NIC Firmware reset failed", false,
              "Live Patch NIC Firmware reset failed"},
             {"ERROR: Failed to activate LFWP, PCIe device not found", false,
              "Live Patch NIC Firmware reset not supported, PCIe device not found"},
             {"ERROR: Failed to activate LFWP, cvxfwreset not found", false,
              "Live Patch NIC Firmware reset not supported, cvxfwreset not found"},
             {"Live Patch NIC Firmware reset not supported\nPCIe device not found", false,
              "Live Patch NIC Firmware reset not supported"},
             {"ERROR: Failed to activate the image for good", false, "Firmware activation failed"},
             {"live patch nic firmware reset done\nan error occurred", false,
              "Activation failed with errors"},
             {"all quiet", false, "Activation status unclear"},
         }) {
        // Verdict and reason are compared as one pair, so a right verdict with the wrong reason
        // still fails.
        EXPECT_EQ(_analyze_activation_output(c.output), std::make_pair(c.success, c.reason)) << c.output;
    }
}

// A card without a PSID is passed as nullopt, which the report prints as "N/A". No boot channel is
// set here, and the last test depends on that.
device::VTDevicePtr card(const std::string& address, std::optional<std::string> psid) {
    auto card = std::make_shared<device::VTDevice>(address, "vt3");
    card->set_psid(std::move(psid));
    return card;
}

// The failed cards stand first and third in the list, yet they are numbered 1 and 2 because each
// section counts for itself. Within a section the cards keep the order of the list.
TEST(ActivationReportTest, SuccessfulAndFailedCardsAreNumberedApart) {
    const auto first = card("0000:03:00.0", "VTR1");
    const auto second = card("0000:04:00.0", std::nullopt);
    const auto third = card("0000:05:00.0", "VTR3");
    // All three entries are done, and the second flag alone decides the section. The tool output
    // "done" does not appear in the report.
    ActivationProgress progress{
        {first.get(), {true, false, "Activation timed out", ""}},
        {second.get(), {true, true, "Activation successful", "done"}},
        {third.get(), {true, false, "Activation command failed with return code 2", ""}}};
    testing::CapturedStdout out;

    display_activation_results({first, second, third}, progress);

    const std::string rule(80, '=');
    EXPECT_EQ(out.text(),
              "\n" + rule + "\nFIRMWARE ACTIVATION RESULTS\n" + rule +
                  "\n\nSuccessful activations (1 devices):\n"
                  "  1. 0000:04:00.0 (PSID: N/A) - Activation successful\n"
                  "\nFailed activations (2 devices):\n"
                  "  1. 0000:03:00.0 (PSID: VTR1) - Activation timed out\n"
                  "  2. 0000:05:00.0 (PSID: VTR3) - Activation command failed with return code 2\n"
                  "\nSummary: 1/3 devices successfully activated\n" +
                  rule + "\n");
}

TEST(ActivationFlowTest, NoCardsMeansNothingToWaitForAndSuccess) {
    const testing::CapturedFds terminal;
    testing::CapturedStdout out;

    // No cards is a success with an empty list, not an error.
    EXPECT_EQ(activation_only_orchestration({}), std::make_pair(true, device::VTDeviceList{}));

    const std::string rule(80, '=');
    // A section without cards loses its heading as well, so the summary follows the title
    // directly.
    EXPECT_EQ(out.text(), "\nRunning firmware activation on 0 device(s)...\n\n" + rule +
                              "\nFIRMWARE ACTIVATION RESULTS\n" + rule +
                              "\n\nSummary: 0/0 devices successfully activated\n" + rule + "\n");
}

TEST(ActivationFlowTest, ACardWithoutABootChannelRunsNothingAndSaysWhy) {
    const auto lone = card("0000:03:00.0", "VTR1");
    // The entry starts with its default values, so what is read after the call was put there by
    // activate_device.
    ActivationProgress progress{{lone.get(), {}}};
    std::mutex lock;
    testing::CapturedStdout out;

    EXPECT_FALSE(activate_device(*lone, progress, lock));

    const ActivationEntry& entry = progress.at(lone.get());
    // The entry is marked done although no command ran, so a card that cannot be activated does
    // not look like one still in progress.
    EXPECT_TRUE(entry.activation_done);
    EXPECT_EQ(entry.reason, "Activation failed: no boot channel (tbus) device is known for the card");
    // The stored reason and the printed error are worded differently, while the output stays empty
    // because there was no tool to produce any.
    EXPECT_EQ(entry.output, "");
    EXPECT_EQ(out.text(),
              "ERROR: Failed to activate firmware on 0000:03:00.0: no boot channel (tbus) device is "
              "known for the card\n");
}

}  // namespace
}  // namespace kora_installer::utils::installation
