/*
 * Checks how the text answer of a cvxfwreset query becomes a card's capabilities, and how the
 * capabilities of several cards decide one reset strategy for the pool. The parser tests fix which
 * line shapes open a section or count as an entry, and the query tests run a fake tool and look at
 * the kept capabilities, the log and the warning. The pool tests build their cards by sending
 * short answers through the same parser, so a parser change can break them too. The remaining
 * tests cover the process-wide store, which holds one analysis at a time.
 */
#include "kora_installer/utils/firmware/reset_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <type_traits>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

using device::VTDevice;
using device::VTDeviceList;

// Gathers the awkward shapes in one answer: a hyphen, commas and parentheses inside a description,
// padding before the support mark, several blanks inside "Not   Supported", a default mark with
// trailing blanks, and headers with and without a remark in parentheses.
const char* const kAnswer =
    "Reset-level:\n"
    "  0: Driver, PCI link, network link will remain up ('live-Patch')  -Supported     (default)\n"
    "  3: Driver restart and PCI reset                                   -Supported\n"
    "  6: Warm Reboot                                                     -Not   Supported\n"
    "Reset-type (relevant only for reset-level 3):\n"
    "  4: System-level reset                                             -Supported  (default)  \n"
    "Reset sync (relevant only for reset-level 3):\n"
    "  1: Tool is the owner                                              -Supported\n"
    "Reset-reason: Warm reset   \n"
    "Last cold reset Timestamp: 0012\n";

TEST(ParseCvxfwresetOutput, SectionsEntriesReasonAndTimestamp) {
    const auto capabilities = ResetManager::_parse_cvxfwreset_output(kAnswer);
    EXPECT_EQ(capabilities.reset_levels.size(), 3u);
    // The description runs up to the support mark and not to the first hyphen, so 'live-Patch'
    // survives whole, while the padding after it is trimmed.
    EXPECT_EQ(capabilities.reset_levels.at("0"),
              (CapabilityEntry{true, "Driver, PCI link, network link will remain up ('live-Patch')", true}));
    EXPECT_EQ(capabilities.reset_levels.at("3"),
              (CapabilityEntry{true, "Driver restart and PCI reset", false}));
    // The run of blanks between the two words must not hide the "Not"; otherwise a warm reboot
    // would look supported.
    EXPECT_EQ(capabilities.reset_levels.at("6"), (CapabilityEntry{false, "Warm Reboot", false}));
    EXPECT_EQ(capabilities.reset_types.at("4"), (CapabilityEntry{true, "System-level reset", true}));
    EXPECT_EQ(capabilities.reset_sync.at("1").supported, true);
    EXPECT_TRUE(capabilities.reset_request_method.empty());
    EXPECT_EQ(capabilities.reset_reason, "Warm reset");
    // The timestamp is kept as text, so its leading zeros remain.
    EXPECT_EQ(capabilities.last_cold_reset_timestamp, "0012");
    EXPECT_TRUE(capabilities.supports_ventaro_system_reboot());
    // A system-level reset needs level 1 as well as type 4. Type 4 is supported in this answer,
    // but the levels are 0, 3 and 6.
    EXPECT_FALSE(capabilities.supports_system_level_reset()) << "level 1 is not listed";
}

TEST(ParseCvxfwresetOutput, OnlyTheGivenLineShapesCount) {
    struct Case {
        const char* name;
        const char* output;
        // The number of entries expected in each map. An entry that is ignored, or that belongs to
        // the request method section, adds to none of them.
        std::size_t levels, types, sync;
    };
    // Each output isolates one rule. In the first, the line for 1 comes before any header and is
    // dropped, so only the line for 3 counts. In the sixth, the reason and timestamp lines stand
    // between the sync header and its entry without closing the section, so the entry still counts
    // as sync.
    const Case cases[] = {
        {"entry before any header", "1: Early -Supported\nReset-levels :\n3: x -Supported\n", 1, 0, 0},
        {"levels header needs a colon", "Reset-levels (x)\n3: x -Supported\n", 0, 0, 0},
        {"types header without a blank", "Reset-types(x)\n4: x -Supported\n", 0, 1, 0},
        {"sync header needs a parenthesis", "Reset sync:\n1: x -Supported\n", 0, 0, 0},
        {"blank after the hyphen", "Reset-level:\n3: x - Supported\n", 0, 0, 0},
        {"reason and timestamp keep the section",
         "Reset sync (x)\nReset-reason: cold\nTimestamp: 12x\n1: x -Supported\n", 0, 0, 1},
        {"request method section", "Reset request method (x)\n0: Pci -Supported\n", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto capabilities = ResetManager::_parse_cvxfwreset_output(c.output);
        EXPECT_EQ(capabilities.reset_levels.size(), c.levels) << c.name;
        EXPECT_EQ(capabilities.reset_types.size(), c.types) << c.name;
        EXPECT_EQ(capabilities.reset_sync.size(), c.sync) << c.name;
    }
    // Repeated lines show what replaces what. The second entry for level 3 wins, an empty reason
    // does not erase "a b", and of the timestamps 1, 22 and 3x the last is no plain number, so 22
    // stays.
    const auto later = ResetManager::_parse_cvxfwreset_output(
        "Reset-level:\n3: first -Not Supported\n3: second -Supported\nReset-reason:\nReset-reason:  a b \n"
        "Reset-reason:\nTimestamp: 1\nTimestamp: 22 \nTimestamp: 3x\n");
    EXPECT_EQ(later.reset_levels.at("3"), (CapabilityEntry{true, "second", false}));
    EXPECT_EQ(later.reset_reason, "a b");
    EXPECT_EQ(later.last_cold_reset_timestamp, "22");
    // An empty answer gives an object without entries, and both support checks must cope with the
    // missing keys and say no.
    const auto empty = ResetManager::_parse_cvxfwreset_output("");
    EXPECT_FALSE(empty.supports_ventaro_system_reboot());
    EXPECT_FALSE(empty.supports_system_level_reset());
}

// Runs a query against a fake tool. The capture spans the whole test, so out_ holds everything
// printed since the fixture was built, and the tests can also demand silence.
class ResetQuery : public ::testing::Test {
  protected:
    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    testing::CapturedStdout out_;
    VTDevice card_{"0000:03:00.0", "vt3"};
};

TEST_F(ResetQuery, KeepsTheParsedAnswerAndItsLog) {
    // The quoted EOF keeps the shell from expanding anything in the answer. The answer ends with a
    // newline, which puts the closing EOF on a line of its own, as a here-document requires.
    tools_.add("cvxfwreset", std::string("cat <<'EOF'\n") + kAnswer + "EOF");
    // The trailing blank shows whether the path is quoted. The recorded call then has two blanks
    // before q, one from the path and one between the arguments; unquoted, the shell would have
    // dropped the first.
    card_.set_pdt_address("/dev/pdt/dv49155_pciconf0 ");
    // The manager belongs to the card and is handed that same card, whose device path goes into
    // the command.
    EXPECT_TRUE(card_.reset_manager().query_reset_capabilities(card_));
    ASSERT_TRUE(card_.reset_manager().reset_capabilities);
    EXPECT_TRUE(card_.reset_manager().reset_capabilities->supports_ventaro_system_reboot());
    EXPECT_EQ(tools_.calls(), "cvxfwreset -d /dev/pdt/dv49155_pciconf0  q\n")
        << "the path is one quoted word";
    const auto log =
        testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"), "VT_0000_03_00.0_cvxfwreset_query");
    ASSERT_EQ(log.size(), 1u);
    // The log starts with the command as the shell received it, quotes included, then a blank line
    // and the unparsed answer.
    EXPECT_EQ(testing::read_file(log[0]),
              std::string("Command: cvxfwreset -d '/dev/pdt/dv49155_pciconf0 ' q\n\n") + kAnswer);
    EXPECT_EQ(out_.text(), "");
}

TEST_F(ResetQuery, FailureKeepsWhatWasKnown) {
    tools_.add("cvxfwreset", "echo '-E- device busy'; exit 3");
    card_.set_pdt_address("/dev/pdt/dv49155_pciconf0");
    // Puts a recognisable earlier result in place, so that a failed query which reset or replaced
    // the capabilities would be noticed.
    card_.reset_manager().reset_capabilities = ResetCapabilities{};
    card_.reset_manager().reset_capabilities->reset_reason = "earlier";
    EXPECT_FALSE(card_.reset_manager().query_reset_capabilities(card_));
    EXPECT_EQ(card_.reset_manager().reset_capabilities->reset_reason, "earlier");
    // The tool's own output becomes part of the warning, which is the only place where the user
    // sees why the query failed.
    EXPECT_EQ(out_.text(), "WARN: Failed to query reset capabilities for 0000:03:00.0: -E- device busy\n\n");

    VTDevice other("0000:04:00.0", "vt2");
    other.set_pdt_address("");
    EXPECT_FALSE(other.reset_manager().query_reset_capabilities(other));
    EXPECT_FALSE(other.reset_manager().reset_capabilities);
    // Still just the first card's command: an empty device path makes the query fail before the
    // tool is run.
    EXPECT_EQ(tools_.calls(), "cvxfwreset -d /dev/pdt/dv49155_pciconf0 q\n");
}

// Cards with the capabilities given as reset tool answers; an absent answer leaves them unknown.
VTDeviceList cards(const std::vector<std::optional<std::string>>& answers) {
    VTDeviceList list;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Addresses count from 1, so answers[0] belongs to 0000:01:00.0. The bus is one decimal
        // digit behind a fixed 0, which keeps addresses well formed for up to nine cards.
        list.push_back(std::make_shared<VTDevice>("0000:0" + std::to_string(i + 1) + ":00.0", "vt3"));
        if (answers[i])
            list.back()->reset_manager().reset_capabilities =
                ResetManager::_parse_cvxfwreset_output(*answers[i]);
    }
    return list;
}

// Short answers in the shapes the parser accepts. Each ends with a newline, so two can be joined:
// the second levels header simply opens the section again.
const std::string kLevel3 = "Reset-level:\n3: x -Supported\nReset sync (x)\n1: y -Supported\n";
const std::string kLevel4 = "Reset-level:\n1: x -Supported\nReset-type (x)\n4: y -Supported\n";
// Level 3 is listed but refused, so the capabilities are known and still allow neither reset. An
// absent answer differs in that the card has no capabilities at all.
const std::string kNeither = "Reset-level:\n3: x -Not Supported\n";

TEST(PoolResetStrategy, LowestResetThatEveryCardSupports) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> answers;
        ResetMethod method;
        std::string level, reason;
        // Names the cards that keep the pool from a lower reset, and stays unset when the result
        // is Level 3.
        std::optional<std::vector<std::string>> affected;
    };
    // One weak card decides for all: with two Level 3 cards and one unknown card, the pool needs a
    // power cycle and only the third address is listed as affected. An empty pool counts as all
    // supporting Level 3, since no card objects.
    const Case cases[] = {
        {"all level 3",
         {kLevel3, kLevel3},
         ResetMethod::VENTARO_REBOOT,
         "3",
         "All 2 device(s) support Level 3 reset",
         std::nullopt},
        {"one level 4 only",
         {kLevel3, kLevel4},
         ResetMethod::SYSTEM_LEVEL_RESET,
         "4",
         "1 device(s) don't support Level 3, but all support Level 4",
         std::vector<std::string>{"0000:02:00.0"}},
        {"unknown capabilities",
         {kLevel3, kLevel3, std::nullopt},
         ResetMethod::POWER_CYCLE,
         "manual",
         "1 device(s) require full power cycle",
         std::vector<std::string>{"0000:03:00.0"}},
        {"neither level",
         {kLevel4, kNeither},
         ResetMethod::POWER_CYCLE,
         "manual",
         "1 device(s) require full power cycle",
         std::vector<std::string>{"0000:02:00.0"}},
        {"both levels count as 3",
         {kLevel3 + kLevel4},
         ResetMethod::VENTARO_REBOOT,
         "3",
         "All 1 device(s) support Level 3 reset",
         std::nullopt},
        {"no cards",
         {},
         ResetMethod::VENTARO_REBOOT,
         "3",
         "All 0 device(s) support Level 3 reset",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = cards(c.answers);
        const auto strategy = determine_pool_reset_strategy(list);
        EXPECT_EQ(strategy.method, c.method) << c.name;
        EXPECT_EQ(strategy.level, c.level) << c.name;
        EXPECT_EQ(strategy.reason, c.reason) << c.name;
        EXPECT_EQ(strategy.affected_devices, c.affected) << c.name;
        // The strategy lists the whole pool here, not just the cards that forced the choice.
        EXPECT_EQ(strategy.all_devices.size(), list.size()) << c.name;
    }
}

TEST(PoolResetStrategy, PendingKeysSplitBmcOnlyCards) {
    // The table below is keyed by raw pointers to these cards, so the list has to keep owning them
    // while the table is in use.
    const auto list = cards({kNeither, kLevel3, kNeither, std::nullopt});
    // A card missing from the table, or with no keys, takes no part.
    DevicePendingComponents pending{{list[0].get(), {"bmc"}}, {list[1].get(), {"nic"}}, {list[2].get(), {}}};
    // Card 1 is set aside as BMC-only, card 3 has no keys and card 4 is not in the table. Only
    // card 2 is judged, which gives Level 3; counting card 1 or 3 would have forced a power cycle.
    const auto mixed = determine_pool_reset_strategy(list, pending);
    EXPECT_EQ(mixed.method, ResetMethod::VENTARO_REBOOT);
    EXPECT_EQ(mixed.all_devices, std::vector<std::string>{"0000:02:00.0"});

    // When every participating card has only BMC pending, the capabilities play no part: both
    // cards here support neither level and still get the BMC reboot.
    pending = {{list[0].get(), {"bmc"}}, {list[2].get(), {"bmc"}}};
    const auto strategy = determine_pool_reset_strategy(list, pending);
    EXPECT_EQ(strategy.method, ResetMethod::BMC_REBOOT);
    EXPECT_EQ(strategy.level, "bmc");
    EXPECT_EQ(strategy.command, "ipmitool mc reset cold");
    EXPECT_EQ(strategy.reason, "Only BMC firmware is pending on 2 device(s)");
    EXPECT_EQ(strategy.all_devices, (std::vector<std::string>{"0000:01:00.0", "0000:03:00.0"}));

    pending = {{list[0].get(), {"bmc", "uefi"}}};
    EXPECT_EQ(determine_pool_reset_strategy(list, pending).method, ResetMethod::POWER_CYCLE)
        << "a card with more than BMC pending is judged by its capabilities";
    // Checked at compile time: an existing strategy cannot be overwritten by copying another onto
    // it.
    static_assert(!std::is_copy_assignable_v<PoolResetStrategy>);
}

TEST(ResetAnalysisStorage, HoldsTheLastAnalysisUntilCleared) {
    // Another test in the same process may have left an analysis, so the empty state is made here
    // and not assumed.
    clear_reset_analysis();
    EXPECT_FALSE(get_reset_analysis());
    const auto list = cards({kLevel3});
    store_reset_analysis(determine_pool_reset_strategy(list), {{"0000:01:00.0", "NIC firmware pending"}});
    // Differs from the first store in both strategy and reason, so the checks below show that
    // neither half of the old analysis survives.
    store_reset_analysis(determine_pool_reset_strategy(cards({kLevel4})), {{"0000:01:00.0", "UEFI pending"}});
    const auto stored = get_reset_analysis();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->strategy.method, ResetMethod::SYSTEM_LEVEL_RESET);
    EXPECT_EQ(stored->device_reasons.at("0000:01:00.0"), "UEFI pending");
    EXPECT_EQ(&ResetAnalysisStorage::instance(), &ResetAnalysisStorage::instance());
    clear_reset_analysis();
    // The second clear meets an empty store and must leave it empty.
    clear_reset_analysis();
    EXPECT_FALSE(get_reset_analysis());
}

// Eight threads each store and read 200 times. Every stored analysis names the same address in its
// strategy and in its reasons, so a mixture, say the strategy of thread 2 with the reasons of
// thread 5, would fail the lookup.
TEST(ResetAnalysisStorage, ThreadsStoringAndReadingAtOnceSeeWholeAnalyses) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by copy because the loop variable changes while the
        // threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const std::string address = "0000:0" + std::to_string(t) + ":00.0";
                store_reset_analysis(
                    PoolResetStrategy{ResetMethod::POWER_CYCLE, "manual", "r", "c", {address}, std::nullopt},
                    {{address, "pending"}});
                // The result may be another thread's analysis, so its two halves are compared with
                // each other and not with this thread's address.
                if (const auto stored = get_reset_analysis()) {
                    EXPECT_TRUE(stored->device_reasons.contains(stored->strategy.all_devices.front()));
                }
            }
        });
    }
    // All threads must be joined before the vector is destroyed, as destroying a joinable
    // std::thread ends the program. It also keeps a late store from landing after the clear.
    for (auto& thread : threads) thread.join();
    clear_reset_analysis();
}

}  // namespace
}  // namespace kora_installer::utils::firmware
