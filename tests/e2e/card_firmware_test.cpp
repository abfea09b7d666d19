// A card's firmware as the library reads it from the simulated card tools: the register reads, the
// pre-install and post-install slots, the component information, the rescan flag and the reset query.
#include <gtest/gtest.h>

#include "card_host.hpp"
#include "simulated_host_test.hpp"

namespace kora_installer::e2e {
namespace {

using CardFirmwareTest = SimulatedHostTest;

// Runs the probe's card-firmware sub-command for one card and returns its parsed result. A test
// passes "-" as pdt for a card without a device path. A function that returns a value cannot use
// ASSERT, so a failed run is recorded with EXPECT and an empty object is returned.
nlohmann::json probe_card(SimulatedHost& host, const CardSpec& card, const std::string& pdt) {
    const RunResult result =
        host.run_program(KORA_CARD_PROBE, {"card-firmware", card.address, card.type_text(), pdt});
    EXPECT_TRUE(result.exited_with(0)) << result;
    const auto found = probe_result(result);
    EXPECT_TRUE(found) << result;
    return found.value_or(nlohmann::json::object());
}

TEST_F(CardFirmwareTest, Vt3SlotsBeforeAndAfterMatchTheCard) {
    CardSpec spec = card_of(CardType::VT3, 0x03);
    // Each slot is the running version followed by the pending one; a slot without a pending
    // version is expected as "N/A" below.
    spec.firmware["atf"] = {"4.10.0-37", "4.11.0-2"};
    spec.firmware["uefi"] = {"4.10.0-37", std::nullopt};
    spec.firmware["nic"] = {"32.41.1000", "32.42.0100"};
    spec.firmware["bmc"] = {"25.04-3", "25.10-1"};
    spec.firmware["cec"] = {"00.02.0011", std::nullopt};
    spec.pci_rescan_required = 1;
    spec.midv_text = R"({"firmware": {"atf": "4.10.0-37"}, "drivers": {"vtnet_core": "6.1.4"}})";
    const CardSpec card = host.add_card(spec);

    const auto got = probe_card(host, card, card.pdt_path());
    const auto& slots = got["slots"];
    // Nothing is installed between the two readings, so the post slots must repeat the pre slots:
    // atf gives 4.10.0-37 as pre_running and as post_running.
    for (const auto* prefix : {"pre", "post"}) {
        SCOPED_TRACE(prefix);
        const std::string running = std::string(prefix) + "_running";
        const std::string pending = std::string(prefix) + "_pending";
        EXPECT_EQ(slots["atf"][running], "4.10.0-37");
        EXPECT_EQ(slots["atf"][pending], "4.11.0-2");
        EXPECT_EQ(slots["uefi"][pending], "N/A");
        EXPECT_EQ(slots["nic"][running], "32.41.1000");
        EXPECT_EQ(slots["nic"][pending], "32.42.0100");
        EXPECT_EQ(slots["bmc"][running], "25.04-3");
        EXPECT_EQ(slots["bmc"][pending], "25.10-1");
        EXPECT_EQ(slots["cec"][running], "00.02.0011");
        EXPECT_EQ(slots["cec"][pending], "N/A");
    }
    // The text comes back without the blanks after colons and commas but with its keys in the
    // written order; strings are compared, so both count.
    EXPECT_EQ(got["midv"], R"({"firmware":{"atf":"4.10.0-37"},"drivers":{"vtnet_core":"6.1.4"}})");
    EXPECT_EQ(got["pci_rescan_required"], true);
    EXPECT_EQ(got["reset_queried"], true);
    // The spec sets no reset fields, so these answers rest on the defaults of CardSpec.
    EXPECT_EQ(got["level_3"], true);
    EXPECT_EQ(got["level_4"], false);
    EXPECT_EQ(got["reset_reason"], "cold boot");
}

// With atf running 4.9.2-11, the post reading keeps that version but gives N/A for bmc and for the
// pending atf, although the card holds both values. The test above gets them with 4.10.0-37.
TEST_F(CardFirmwareTest, OlderVt3FirmwareAndVt4Cards) {
    CardSpec old = card_of(CardType::VT3, 0x03);
    old.firmware["atf"] = {"4.9.2-11", "4.10.0-37"};
    old.firmware["bmc"] = {"25.04-3", std::nullopt};
    const CardSpec vt3 = host.add_card(old);
    CardSpec nic = card_of(CardType::VT4, 0x05, 1);
    nic.firmware["nic"] = {"40.1.1", "40.2.0"};
    const CardSpec vt4 = host.add_card(nic);

    const auto older = probe_card(host, vt3, vt3.pdt_path())["slots"];
    EXPECT_EQ(older["bmc"]["pre_running"], "25.04-3") << "before the install every reading is kept";
    EXPECT_EQ(older["atf"]["pre_pending"], "4.10.0-37");
    EXPECT_EQ(older["bmc"]["post_running"], "N/A");
    EXPECT_EQ(older["atf"]["post_pending"], "N/A");
    EXPECT_EQ(older["atf"]["post_running"], "4.9.2-11");

    const auto got = probe_card(host, vt4, vt4.pdt_path());
    EXPECT_EQ(got["slots"]["nic"]["pre_running"], "40.1.1");
    EXPECT_EQ(got["slots"]["nic"]["pre_pending"], "40.2.0");
    EXPECT_EQ(got["slots"]["atf"]["pre_running"], "N/A");
    // Both cards share one call record, so the check picks out calls with the VT4 card's path in
    // argv[1]. The length is tested first because a shorter call has no argv[3].
    for (const auto& call : host.calls_of("cvxreg"))
        EXPECT_FALSE(call.argv.size() > 3 && call.argv[3] == "MISOC" && call.argv[1] == vt4.pdt_path());
}

TEST_F(CardFirmwareTest, NoRegisterToolRunsWithoutADevicePathAndHostilePathsStayOneWord) {
    const CardSpec hostile = host.add_card(hostile_card(host, 0x03));
    const auto got = probe_card(host, hostile, hostile.pdt_path());
    EXPECT_EQ(got["slots"]["atf"]["pre_running"], "4.10.0-37");
    EXPECT_EQ(got["reset_queried"], true);
    // The sentinel is a fake tool, so a shell that expanded the card's texts would leave a call
    // here.
    EXPECT_TRUE(host.calls_of("kora-sentinel").empty());
    for (const auto& call : host.calls_of("cvxreg")) EXPECT_EQ(call.argv[1], hostile.pdt_path());

    CardSpec spec = card_of(CardType::VT3, 0x04, 1);
    spec.in_pdt_status = false;
    const CardSpec without = host.add_card(spec);
    // The record still holds the first card's calls, so the count is taken before the second run
    // and must not grow.
    const std::size_t before = host.calls_of("cvxreg").size() + host.calls_of("cvxfwreset").size();
    const auto none = probe_card(host, without, "-");
    EXPECT_EQ(host.calls_of("cvxreg").size() + host.calls_of("cvxfwreset").size(), before);
    EXPECT_EQ(none["midv_error"], "No PDT address available");
    EXPECT_EQ(none["reset_queried"], false);
    EXPECT_EQ(none["slots"]["atf"]["pre_running"], "N/A");
}

}  // namespace
}  // namespace kora_installer::e2e
