// The card operations at the end of a run, inside a simulated card host: the boot-channel map, a software
// reset with the console captured from before the card boots, the driver bind, and the exit path that
// dumps the cards it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "card_host.hpp"
#include "run_checks.hpp"
#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

using CardOpsTest = SimulatedHostTest;

// Discovery runs every card tool; on a loaded machine that takes longer than the harness's default limit.
const RunOptions kPatient{std::chrono::milliseconds(120000), ""};

// The second card writes its DEV_NAME in upper case, and the map has to keep the key as the
// channel gave it: 0000:AF:00.2, not 0000:af:00.2. A lookup by card address therefore can't assume
// lower-case keys.
TEST_F(CardOpsTest, ChannelMapKeysEachChannelByItsMiscAddress) {
    CardSpec upper = card_of(CardType::VT3, 0xaf, 1);
    upper.dev_name_upper_case = true;
    const CardSpec first = host.add_card(card_of(CardType::VT2, 0x03, 0));
    const CardSpec second = host.add_card(upper);
    // The byte 0xff can't occur in UTF-8, so decoding this channel's misc text fails. The map must
    // then leave tbus7 out, report the error and still return the two good channels.
    host.cards().add_channel({"tbus7", std::string("DEV_NAME pcie-0000:c0:00.2\xff\n"), ""});

    const RunResult result = host.run_program(KORA_CARD_PROBE, {"tbus-map"}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(probe_result(result), (nlohmann::json{{*first.management_address(), *first.tbus_name},
                                                    {"0000:AF:00.2", *second.tbus_name}}));
    EXPECT_NE(
        result.out.find("ERROR: Error reading from /dev/tbus7/misc: 'utf-8' codec can't decode byte 0xff"),
        std::string::npos)
        << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_EQ(files_named(host.log_dirs()[0], "VT_tbus").size(), 1u)
        << "only the unreadable channel's copy stays";
}

// The VT2 card's versions come from its boot console, so the probe has to reset the card and read
// what it prints. The two versions differ after the dash, 12-gabc against 7-g1f2, so that swapping
// atf and uefi would fail the test.
TEST_F(CardOpsTest, ResetBootsTheCardWhileItsConsoleIsCaptured) {
    CardSpec spec = card_of(CardType::VT2, 0x03, 0);
    spec.dev_name_upper_case = true;
    spec.firmware["atf"] = {"4.9.3-12-gabc", std::nullopt};
    spec.firmware["uefi"] = {"4.9.3-7-g1f2", std::nullopt};
    const CardSpec card = host.add_card(spec);

    const RunResult result =
        host.run_program(KORA_CARD_PROBE, {"card-versions", card.address, "3"}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(
        probe_result(result),
        (nlohmann::json{{"channel", *card.tbus_name}, {"atf", "4.9.3-12-gabc"}, {"uefi", "4.9.3-7-g1f2"}}));
    // The whole command list is compared, so a second reset or any other write to the channel
    // fails here as well.
    EXPECT_EQ(host.cards().tbus_commands(*card.tbus_name), std::vector<std::string>{"SW_RESET 1"});
    ASSERT_EQ(host.log_dirs().size(), 1u);
    // The name carries the card address with its colons turned into underscores, 0000:03:00.0
    // becoming 0000_03_00.0, followed by the channel name.
    const auto captures = files_named(host.log_dirs()[0], "VT_0000_03_00.0_" + *card.tbus_name + "_console_");
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].parent_path().filename(), "VT_0000_03_00.0_logs");
    // Equality with the full boot text holds only if the capture is already reading when the reset
    // is sent; a capture opened afterwards could miss the first bytes.
    EXPECT_EQ(testing::read_file(captures[0]), *card.boot_text) << "every console byte from the first one";
}

// Counterpart of the reset test: the same probe command on a VT3 must return both versions while
// the channel receives no command and no console file is made. Builds 37 and 38 differ so that one
// version can't stand in for the other.
TEST_F(CardOpsTest, AVt3CardAnswersFromItsRegistersWithoutAReset) {
    CardSpec spec = card_of(CardType::VT3, 0x03, 0);
    spec.firmware["atf"] = {"4.10.0-37", std::nullopt};
    spec.firmware["uefi"] = {"4.10.0-38", std::nullopt};
    const CardSpec card = host.add_card(spec);

    const RunResult result =
        host.run_program(KORA_CARD_PROBE, {"card-versions", card.address, "3"}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(probe_result(result),
              (nlohmann::json{{"channel", *card.tbus_name}, {"atf", "4.10.0-37"}, {"uefi", "4.10.0-38"}}));
    EXPECT_TRUE(host.cards().tbus_commands(*card.tbus_name).empty());
    EXPECT_TRUE(files_named(host.log_dirs()[0], "VT_0000_03_00.0_" + *card.tbus_name + "_console_").empty());
}

// Each card must get exactly one write, for its function 0. On the first card function 1 belongs
// to another driver and has to be left alone; the second card has no function 1 at all.
TEST_F(CardOpsTest, BindWritesOnlyTheUnboundFunctions) {
    CardSpec spec = card_of(CardType::VT3, 0x03);
    spec.port0 = Binding::Unbound;
    spec.port1 = Binding::OtherDriver;
    host.add_card(spec);
    CardSpec single = card_of(CardType::VT4, 0x04, 1);
    single.second_port = false;
    single.port0 = Binding::Unbound;
    host.add_card(single);

    // The && starts the second bind only when the first exits with 0, so the one status checked
    // below covers both.
    const RunResult result = host.run_shell(
        "\"$KORA_CARD_PROBE\" bind-device 0000:03:00.0 && \"$KORA_CARD_PROBE\" bind-device 0000:04:00.0",
        kPatient);
    ASSERT_TRUE(result.exited_with(0)) << result;

    EXPECT_EQ(host.cards().bind_writes(), (std::vector<std::string>{"0000:03:00.0", "0000:04:00.0"}));
}

// The third card is named before the first, so the dumps must follow the arguments and not the
// order of the host. The second card isn't named and must not be dumped, which the count of two
// checks.
TEST_F(CardOpsTest, AFailedRunDumpsTheGivenCardsInTheirOrder) {
    add_mixed_cards(host.cards(), 3);
    const auto& cards = host.cards().cards();
    const RunResult result = host.run_program(
        KORA_CARD_PROBE, {"exit-with-dumps", "1", cards[2].address, cards[0].address}, kPatient);

    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_NE(result.out.find("ERROR: Process is terminating with exit code 1!\n"
                              "INFO: Running pdtdump on devices, this may take few minutes\n"),
              std::string::npos)
        << result;
    const auto dumps = host.calls_of("pdtdump");
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].argv, std::vector<std::string>{cards[2].pdt_path()});
    EXPECT_EQ(dumps[1].argv, std::vector<std::string>{cards[0].pdt_path()});
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_EQ(
        files_named(host.log_dirs()[0], "VT_" + std::string("0000_10_00.0") + "_pdtdump_output_").size(), 1u);
}

// Channel and device paths must reach the tools as plain single arguments. Had a shell interpreted
// any of that text, the sentinel tool would show up among the recorded calls.
TEST_F(CardOpsTest, HostileChannelAndDevicePathsRunNothingExtra) {
    CardSpec spec = hostile_card(host, 0x03);
    // With this register query failing, the versions can't be answered from registers, so the test
    // reaches the reset and with it the use of the channel path.
    spec.rules.push_back(CardRule::fails("cvxreg", "type=1,query_pending=0", 1, "register busy\n"));
    const CardSpec card = host.add_card(spec);

    // The second probe is told to end with status 1, so the test judges by the output and the
    // recorded calls instead of a zero exit status.
    const RunResult result =
        host.run_shell("\"$KORA_CARD_PROBE\" card-versions " + card.address +
                           " 1 && \"$KORA_CARD_PROBE\" exit-with-dumps 1 " + card.address,
                       kPatient);

    // Two probes share this output, so it is searched as text. The channel name is dumped as JSON
    // first because the probe prints it with JSON escapes.
    EXPECT_NE(result.out.find("\"channel\":" + nlohmann::json(*card.tbus_name).dump()), std::string::npos)
        << result;
    EXPECT_EQ(host.cards().tbus_commands(*card.tbus_name), std::vector<std::string>{"SW_RESET 1"}) << result;
    const auto dumps = host.calls_of("pdtdump");
    ASSERT_EQ(dumps.size(), 1u) << result;
    EXPECT_EQ(dumps[0].argv, std::vector<std::string>{card.pdt_path()});
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty());
}

}  // namespace
}  // namespace kora_installer::e2e
