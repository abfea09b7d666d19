/*
 * Feeds tables of inputs to the helpers that fill single report cells and decide on optional
 * columns, and compares each result with a literal. The cases concentrate on absent, empty and
 * near-matching values, where a report could otherwise show a wrong colour or an empty column.
 */
#include "kora_installer/cli/report_cells.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::cli {
namespace {

using Text = std::optional<std::string>;

TEST(ReportCells, StatusMarkers) {
    // The comparison is exact: "Success" with a capital gets the same marker as a failure, as do
    // an empty and an absent status.
    const std::vector<std::pair<Text, std::string>> cases = {
        {"success", "[V]"}, {"skipped", "[-]"}, {"failed", "[X]"},     {"unknown", "[X]"},
        {"", "[X]"},        {"Success", "[X]"}, {std::nullopt, "[X]"},
    };
    for (const auto& [status, marker] : cases)
        EXPECT_EQ(_status_marker(status), marker) << status.value_or("None");
}

TEST(ReportCells, PostStagingCellIsGreenOnlyOnAMatch) {
    struct Case {
        Text target;
        Text value;
        std::string cell;
    };
    // A suffix after the target version still matches, but "1.2" inside "11.2" does not, so a
    // plain substring search would fail here. An empty value stays empty, while an absent one
    // becomes "N/A".
    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3", "\x1b[42m1.2.3\x1b[0m"},
        {"24.41.1000", "24.41.1000-rc1", "\x1b[42m24.41.1000-rc1\x1b[0m"},
        {"1.2.3", "1.2.4", "1.2.4"},
        {"1.2", "11.2", "11.2"},
        {"1.2.3", std::nullopt, "N/A"},
        {std::nullopt, "1.2.4", "1.2.4"},
        {"", "1.2.4", "1.2.4"},
        {"1.2.3", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.value_or("None") + " / " + c.value.value_or("None"));
        EXPECT_EQ(_pldm_cell(c.target, c.value).raw_text(), c.cell);
    }
}

TEST(ReportCells, PendingColumnOnlyForANonEmptyPendingVersion) {
    using Rows = std::vector<std::pair<std::string, nlohmann::json>>;
    const nlohmann::json none = nullptr;
    EXPECT_FALSE(has_pending_versions(Rows{}));
    EXPECT_FALSE(has_pending_versions(Rows{{"SoC", {{"running", "1"}}},
                                           {"NIC_FW", {{"running", "2"}, {"pending", ""}}},
                                           {"BMC", {{"running", "3"}, {"pending", none}}},
                                           {"CEC", none}}));
    // One row with a pending version is enough, even when an earlier row has none.
    EXPECT_TRUE(has_pending_versions(Rows{{"SoC", {{"running", "1"}}}, {"CEC", {{"pending", "4.1"}}}}));
    using OrderedRows = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
    EXPECT_TRUE(has_pending_versions(OrderedRows{{"BMC", {{"running", "3"}, {"pending", "3.1"}}}}));
}

TEST(ReportCells, ComponentRowsOfThePldmTables) {
    // This stops the test before the indexing below if the table has shrunk.
    ASSERT_EQ(PLDM_COMPONENT_ROWS.size(), 4u);
    EXPECT_EQ(PLDM_COMPONENT_ROWS[0], (std::pair<std::string_view, std::string_view>{"SoC", "soc"}));
    EXPECT_EQ(PLDM_COMPONENT_ROWS[3], (std::pair<std::string_view, std::string_view>{"ERoT/CEC", "cec"}));
}

}  // namespace
}  // namespace kora_installer::cli
