// The comparison and every report or document with a pending column must agree on whether a card's
// pending version counts, or a card would show as pending in one and not in the other.
#include <gtest/gtest.h>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/firmware_comparison_report.hpp"
#include "kora_installer/utils/output/firmware_documents.hpp"
#include "kora_installer/utils/output/running_firmware_report.hpp"
#include "report_cards.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;

// Walks one card through the analysis, both printed reports and both documents for each pending
// text, so a change to the rule in one place fails here unless the others follow.
TEST(PendingRule, ComparisonReportsAndDocumentsJudgeAPendingVersionAlike) {
    // A pending version counts when it is a real version and differs from the running 32.41.1000.
    // The placeholders, the empty text and 32.41.1000 itself do not count; 32.42.1000 does.
    const struct {
        const char* pending;
        bool counts;
    } cases[] = {
        {"Not Supported", false}, {"", false}, {"N/A", false}, {"32.41.1000", false}, {"32.42.1000", true},
    };
    // The targets are state shared across the process, so they are emptied before the one target
    // is set and again after the loop.
    firmware::clear_target_fw_versions();
    firmware::TARGET_FW_VERSIONS.set("VT3_NIC_FW", "32.42.1000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        auto vt3 = testing::card("vt3", "0000:3b:00.0", "SN1");
        testing::set_running(*vt3, FirmwareComponent::NIC, "32.41.1000", c.pending);

        const auto result = device::analyze_device_versions(vt3, firmware::get_target_fw_versions());
        EXPECT_EQ(result.has_pending, c.counts);
        EXPECT_EQ(result.components.at("nic").pending.has_value(), c.counts);

        // Each report gets a capture of its own, so grids.at(0) is that report's first grid; the
        // size of its header row is the column count.
        const auto pending_columns = [&](auto report) {
            kora_installer::testing::CapturedStdout out;
            report();
            return testing::read_report(out.text()).grids.at(0).front().size();
        };
        // The running report has two columns without a pending version and the comparison three; a
        // counting one adds one to either.
        EXPECT_EQ(pending_columns([&] { display_running_firmware_info({vt3}); }), c.counts ? 3u : 2u);
        EXPECT_EQ(pending_columns([&] { display_firmware_comparison({vt3}); }), c.counts ? 4u : 3u);

        const auto running = build_running_firmware_document({vt3});
        EXPECT_EQ(running["SN1"]["Pending_versions"].is_array(), c.counts);
        EXPECT_EQ(running["SN1"]["Current_Firmware"].contains("NIC_FW (Pending)"), c.counts);
        const auto comparison = build_firmware_comparison_document({vt3}, firmware::get_target_fw_versions());
        EXPECT_EQ(comparison["SN1"]["Firmware_Comparison"]["NIC_FW"].contains("Current (Pending)"), c.counts);
    }
    firmware::clear_target_fw_versions();
}

}  // namespace
}  // namespace kora_installer::utils::output
