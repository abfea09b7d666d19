// Discovery inside simulated hosts of 1, 8 and 32 cards of mixed types: every card object as the host's
// tools describe the card, the per-card logs, failures that stay with their card, and hostile values that
// never reach a shell.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "card_host.hpp"
#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;

// An absent value becomes JSON null, not a missing key, because the probe's cards are expected to
// hold null for what could not be read.
nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative value other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only the colons are replaced and the dot stays: 0000:03:00.0 gives VT_0000_03_00.0_logs.
std::string card_folder_name(const std::string& address) {
    std::string name = address;
    std::replace(name.begin(), name.end(), ':', '_');
    return "VT_" + name + "_logs";
}

// The pre-install slots (running, pending) per component of the generation: the registers' versions on
// VT3 cards, the NIC alone from the registers or the burning tool on VT2 and VT4 cards.
nlohmann::json expected_firmware(const CardSpec& spec) {
    auto shown = [](const std::optional<std::string>& version) { return version.value_or("N/A"); };
    auto slots = [&](const std::string& component) {
        // Looked up with at(), so the card's spec must describe the component asked for; an empty
        // slot of it is shown as N/A, but a component it lacks is an error.
        const SlotVersions& slot = spec.firmware.at(component);
        return nlohmann::json::array({shown(slot.running), shown(slot.pending)});
    };
    const auto not_read = nlohmann::json::array({"N/A", "N/A"});
    switch (spec.type) {
        case CardType::VT2:
            // The keys atf and uefi must be there on a VT2 card even though both their slots read
            // N/A; a VT4 card, by contrast, has nic as its only key.
            return {{"atf", not_read}, {"uefi", not_read}, {"nic", slots("nic")}};
        case CardType::VT3:
            return {{"atf", slots("atf")},
                    {"uefi", slots("uefi")},
                    {"nic", slots("nic")},
                    {"bmc", slots("bmc")},
                    {"cec", slots("cec")}};
        case CardType::VT4:
            // Leaves the switch for the return below it, which lists the NIC alone.
            break;
    }
    return {{"nic", slots("nic")}};
}

// What discovery must make of each card object of the host (the split function of a split card is a card
// object of its own), in listing order.
nlohmann::json expected_cards(const CardHost& host) {
    std::vector<std::pair<std::string, nlohmann::json>> cards;
    for (const CardSpec& spec : host.cards()) {
        const bool vt4 = spec.type == CardType::VT4;
        // When set, nic_in_ignis decides running_dual_fw in place of the firmware table, while the
        // firmware key is still filled from the table. A card whose nic_in_ignis has a pending
        // version but whose table has none is expected with running_dual_fw true and a pending
        // slot of N/A.
        const auto& nic = spec.nic_in_ignis ? *spec.nic_in_ignis : spec.firmware.at("nic");
        // Called once for each function of the card. Only the address, the PDT path and the
        // management address differ between the calls; type, PSID, mode and firmware come from the
        // shared spec.
        auto card_object = [&](const std::string& address, const std::optional<std::string>& pdt,
                               const std::optional<std::string>& tbus_pci_address) {
            // Some fields depend on more than their own value: part and serial number are null
            // without VPD even if the spec names them, a VT4 card has no tbus_pci_address whatever
            // was passed in, and reset_capabilities needs both a PDT device and a type other than
            // VT4.
            nlohmann::json card = {
                {"address", address},
                {"type", spec.type_text()},
                {"psid", optional_json(spec.psid)},
                {"part_number", optional_json(spec.vpd ? spec.part_number : std::nullopt)},
                {"serial_number", optional_json(spec.vpd ? spec.serial_number : std::nullopt)},
                {"mode", spec.mode == CardMode::DPU ? "DPU" : "NIC"},
                {"privileged", spec.privileged ? "ENABLED" : "DISABLED"},
                {"tbus_pci_address", optional_json(vt4 ? std::nullopt : tbus_pci_address)},
                {"tbus_device", nullptr},
                {"pdt_address", optional_json(pdt)},
                {"running_dual_fw", nic.pending.has_value()},
                {"reset_capabilities", !vt4 && pdt.has_value()},
                {"firmware", expected_firmware(spec)},
            };
            // The lower-case address serves as sort key only; the card object keeps the address as
            // the spec writes it.
            cards.emplace_back(lower(address), std::move(card));
        };
        card_object(spec.address, spec.pdt_path(), spec.management_address());
        // A spec with split_address must also set split_pdt_name, which is read without a check.
        // The split function gets no management address, so its tbus_pci_address is null even
        // where the first function has one.
        if (spec.split_address) {
            card_object(*spec.split_address, "/dev/pdt/" + *spec.split_pdt_name, std::nullopt);
        }
    }
    // The cards are later compared position by position, so this order is part of the expectation.
    // Lower-case hex text of equal width sorts by value, 0000:09:00.0 before 0000:0a:00.0, and the
    // stable sort keeps equal addresses in the host's order.
    std::stable_sort(cards.begin(), cards.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nlohmann::json list = nlohmann::json::array();
    for (auto& [key, card] : cards) list.push_back(std::move(card));
    return list;
}

// The discovered cards with only the keys that expected_cards() describes.
nlohmann::json comparable(const nlohmann::json& discovered, const nlohmann::json& expected) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < discovered.size(); ++i) {
        nlohmann::json card = nlohmann::json::object();
        // A surplus card is shown with the keys of the first expected card, so it stays in the
        // list and makes the comparison fail. That needs at least one expected card whenever
        // something was discovered.
        for (const auto& [key, value] : (i < expected.size() ? expected[i] : expected[0]).items()) {
            // The marker keeps an absent key apart from a null one: a card without tbus_device
            // shows <missing> and differs from the expected null.
            card[key] = discovered[i].value(key, nlohmann::json("<missing>"));
        }
        list.push_back(card);
    }
    return list;
}

class DiscoveryOfMixedHosts : public SimulatedHostTest, public ::testing::WithParamInterface<int> {};

TEST_P(DiscoveryOfMixedHosts, EveryCardIsFilledFromItsOwnTools) {
    add_mixed_cards(host.cards(), GetParam());
    RunOptions options;
    options.timeout = std::chrono::seconds(120);
    const RunResult result = host.run_program(KORA_CARD_PROBE, {"discover"}, options);
    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto discovered = probe_result(result);
    ASSERT_TRUE(discovered) << result;
    const nlohmann::json expected = expected_cards(host.cards());
    // Compared as indented text so that a failure shows the differing lines. The key order cannot
    // disturb it, since nlohmann::json keeps object keys sorted.
    EXPECT_EQ(comparable(*discovered, expected).dump(1), expected.dump(1));
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("WARN"), std::string::npos) << result.out;

    ASSERT_EQ(host.log_dirs().size(), 1u);
    const fs::path run_log = host.log_dirs().back();
    EXPECT_FALSE(testing::read_file(run_log / "VT_Upgrade.log").empty());
    for (const auto& card : *discovered) {
        const std::string address = card["address"];
        const fs::path folder = run_log / card_folder_name(address);
        std::string prefix = card_folder_name(address);
        // Cuts the five characters of _logs, so the files in VT_0000_03_00.0_logs are expected to
        // start with VT_0000_03_00.0 followed by the purpose.
        prefix.resize(prefix.size() - std::string("_logs").size());
        for (const char* purpose : {"_ignis_cmd_output_", "_cvxconfig_check_nic_mode_cmd_output_",
                                    "_lspci_verbose_cmd_output_", "_cvxprivhost_cmd_output_"}) {
            bool found = false;
            for (const auto& entry : fs::directory_iterator(folder)) {
                // What follows the purpose in the file name is left open, and one matching file is
                // enough.
                found = found || entry.path().filename().string().starts_with(prefix + purpose);
            }
            EXPECT_TRUE(found) << folder << " lacks " << purpose;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, DiscoveryOfMixedHosts, ::testing::Values(1, 8, 32));

using Discovery = SimulatedHostTest;

TEST_F(Discovery, FailuresAndSlowToolsStayWithTheirCard) {
    CardSpec no_ignis = card_of(CardType::VT3, 0x03, 0);
    // Only the full query fails; the card's other tools keep answering, which the mode check below
    // relies on.
    no_ignis.rules.push_back(CardRule::fails("ignis", "q full", 3, "-E- card busy\n"));
    CardSpec garbled = card_of(CardType::VT2, 0x04, 1);
    garbled.rules.push_back(CardRule::undecodable("ignis", "q full"));
    CardSpec no_vpd = card_of(CardType::VT3, 0x05, 2);
    no_vpd.rules.push_back(CardRule::fails("lspci", "-vvv", 1, "lspci: read error\n"));
    CardSpec slow = card_of(CardType::VT4, 0x06, 3);
    slow.delays["*"] = 0.5;
    CardSpec lonely = card_of(CardType::VT3, 0x07, 4);
    // Without a management word and a tbus the card has no management interface, which must yield
    // one warning and a null tbus_pci_address.
    lonely.management_word.reset();
    lonely.has_tbus = false;
    for (const CardSpec& card : {no_ignis, garbled, no_vpd, slow, lonely}) host.add_card(card);

    const RunResult result = host.run_program(KORA_CARD_PROBE, {"discover"});
    ASSERT_TRUE(result.exited_with(0)) << result;
    const nlohmann::json cards = *probe_result(result);
    // The indexes below follow the bus numbers 03 to 07, the same order in which the cards were
    // added.
    ASSERT_EQ(cards.size(), 5u) << cards.dump(1);
    EXPECT_EQ(cards[0]["psid"], nullptr);
    EXPECT_EQ(cards[0]["ignis"], nlohmann::json::object());
    EXPECT_EQ(cards[0]["mode"], "DPU") << "the other queries still ran";
    EXPECT_EQ(cards[1]["psid"], *garbled.psid);
    EXPECT_EQ(cards[2]["part_number"], nullptr);
    EXPECT_EQ(cards[2]["psid"], *no_vpd.psid);
    EXPECT_EQ(cards[3]["psid"], *slow.psid);
    EXPECT_EQ(cards[4]["tbus_pci_address"], nullptr);
    const std::vector<std::string> lines = {
        "ERROR: Failed to run ignis command (ignis -d 0000:03:00.0 q full) for 0000:03:00.0",
        "ERROR: Failed to get part number and serial number for VT device 0000:05:00.0",
        "WARN: No management interface found for VT device 0000:07:00.0",
    };
    // The added line break makes sure that nothing follows the message on its line.
    for (const std::string& line : lines) EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line;
    for (const char* text : {"ERROR", "WARN"}) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = result.out.find(text, at)) != std::string::npos; ++at) ++count;
        // Exactly two errors, from cards 03 and 05, and one warning, from card 07: the undecodable
        // output of card 04 and the slowness of card 06 must not be reported as either.
        EXPECT_EQ(count, std::string(text) == "ERROR" ? 2u : 1u) << result.out;
    }
}

TEST_F(Discovery, HostileValuesNeverRunAnything) {
    const CardSpec& card = host.add_card(hostile_card(host, 0x03));
    const RunResult result = host.run_program(KORA_CARD_PROBE, {"discover"});
    ASSERT_TRUE(result.exited_with(0)) << result;
    const nlohmann::json cards = *probe_result(result);
    ASSERT_EQ(cards.size(), 1u);
    // The values must come back unchanged, so neither quoting nor stripping may leave a trace in
    // them.
    EXPECT_EQ(cards[0]["psid"], *card.psid);
    EXPECT_EQ(cards[0]["part_number"], *card.part_number);
    EXPECT_EQ(cards[0]["serial_number"], *card.serial_number);
    EXPECT_EQ(cards[0]["pdt_address"], card.pdt_path());
    EXPECT_TRUE(cards[0]["reset_capabilities"].get<bool>()) << "the reset tool found the card by its path";
    // The host records the calls of its fakes, so an empty list shows that no value was run as a
    // command.
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty()) << result;
}

TEST_F(Discovery, AFailingListingEndsDiscoveryAfterLoggingIt) {
    host.add_card(card_of(CardType::VT3, 0x03));
    host.fake_tool("lspci").on({"-D", "-nn"}).prints("lspci: cannot open /sys/bus/pci\n").exits(1);
    const RunResult result = host.run_program(KORA_CARD_PROBE, {"discover"});
    // A failed listing is no failure of the probe: it exits with 0 and prints an empty array.
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(*probe_result(result), nlohmann::json::array());
    EXPECT_NE(result.out.find("ERROR: Failed to run lspci command: lspci: cannot open /sys/bus/pci\n"),
              std::string::npos)
        << result.out;
    // The host does have a card, so the absence of ignis calls shows that discovery stopped at the
    // listing.
    EXPECT_TRUE(host.calls_of("ignis").empty());
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(host.log_dirs().back())) {
        const std::string name = entry.path().filename().string();
        // The log must hold the command line, an empty line and then the tool's output, byte for
        // byte.
        logged = logged || (name.starts_with("lspci_cmd_output_") &&
                            testing::read_file(entry.path()) ==
                                "Command: lspci -D -nn\n\nlspci: cannot open /sys/bus/pci\n");
    }
    EXPECT_TRUE(logged);
}

TEST_F(Discovery, DisplayLevelReachesTheCardsBootChannelOnly) {
    // A bare channel: what a run writes into misc stays there for the test to read.
    host.add_tbus_channel(0, "DEV_NAME    pcie-0000:03:00.2\n");
    // With the sentinel present as a fake, a command smuggled in through an argument would run and
    // be recorded instead of ending as an unknown command.
    host.fake_tool(kSentinelTool).on_any().prints("sentinel ran\n");
    // Without a second argument the level is 2. A write replaces the whole content of misc, so the
    // DEV_NAME line survives only where nothing was written, and the text after the semicolon must
    // land in the file as plain data.
    const struct {
        std::vector<std::string> args;
        std::string misc;
    } cases[] = {
        {{"tbus0"}, "DISPLAY_LEVEL 2\n"},
        {{"tbus0", "4"}, "DISPLAY_LEVEL 4\n"},
        {{"tbus0", "2;kora-sentinel"}, "DISPLAY_LEVEL 2;kora-sentinel\n"},
        {{}, "DEV_NAME    pcie-0000:03:00.2\n"},  // no boot channel: nothing written
        {{hostile_values().tbus_name}, "DEV_NAME    pcie-0000:03:00.2\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"display-level"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = host.run_program(KORA_CARD_PROBE, args);
        ASSERT_TRUE(result.exited_with(0)) << result;
        // Read from the run and not from the host: each run starts from the scenario's files and
        // keeps its own changes, so no case sees what an earlier one wrote.
        EXPECT_EQ(result.read_file("/dev/tbus0/misc"), c.misc) << nlohmann::json(args).dump();
    }
    // Checked once after the loop, since the host keeps the calls of all its runs.
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty());
}

}  // namespace
}  // namespace kora_installer::e2e
