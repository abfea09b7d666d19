// The report modes of the bundle family through the program itself, inside simulated hosts: the card gate
// in its order with its texts and endings, the console reports, the result documents as a YAML 1.1 reader
// sees them, and the exit statuses. The boot-channel check pauses a minute after every service restart;
// the program runs on a stepped clock that passes each of those minutes at once while every other wait of
// the program keeps its real length.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_host.hpp"
#include "run_checks.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// The targets of the simulated cards' default versions.
const char* kTargetInfo = R"({"Members": [
    {"Name": "VT2_NIC_FW", "Version": "24.42.1010"}, {"Name": "VT3_NIC_FW", "Version": "32.41.1000"},
    {"Name": "VT4_NIC_FW", "Version": "40.44.1020"}, {"Name": "VT3_BMC_FW", "Version": "25.04-3"},
    {"Name": "VT3_CEC_FW", "Version": "00.02.0151"}]})";
// Serves as both the ATF and the UEFI version of each test bundle, and as the pending ATF version
// of cards that are to match such a bundle.
constexpr const char* kTargetAtfUefi = "4.10.0-37";

class QueryModes : public SimulatedHostTest {
  protected:
    // The host is prepared before a test adds cards: the service reports itself active, restarts
    // succeed without further effect, and the bundle tool is a fake.
    void SetUp() override {
        SimulatedHostTest::SetUp();
        // A skip or a fatal failure in the base class only returns from the base SetUp, so a skip
        // has to be asked for here before the host is used.
        if (IsSkipped()) return;
        ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
        host.write_file("/etc/tbus.conf", "FORCE_MODE 0\n");
        auto& systemctl = host.fake_tool("systemctl");
        systemctl.on_regex("^status ").prints("Active: active (running)\n");
        // Kept so that a test can limit how many restarts this rule answers and let a later rule
        // take over.
        restart_ = &systemctl.on_regex("^restart ");
        host.write_file(
            "/usr/sbin/cvx-mkvtb",
            kora_installer::testing::read_file(fs::path(KORA_SOURCE_DIR) / "tests/fakes/cvx-mkvtb"), true);
    }

    // A bundle in the host's /tmp with the given information document, named `name`.
    std::string bundle(const std::string& info = kTargetInfo, const std::string& name = "bundle.vtb") {
        const std::string path = "/tmp/" + name;
        // The script runs outside the simulated host, so it gets the real location of the file,
        // while the caller gets the path as the program sees it inside. Standard error is folded
        // into the output, so a complaint from the script shows up as text in the check below.
        const std::string made = command_output(
            shell_quoted((fs::path(KORA_SOURCE_DIR) / "tests/fakes/make_test_bundle.py").string()) + " " +
            shell_quoted(host.path_of(path).string()) + " --info " + shell_quoted(info) + " --uefi-version " +
            kTargetAtfUefi + " --atf-version " + kTargetAtfUefi + " 2>&1");
        // An EXPECT and not an ASSERT, because the fatal form needs a function that returns void.
        EXPECT_EQ(made, "");
        return path;
    }

    // Runs the program once inside the host. With the default empty input a question meets the end
    // of input at once, which the program takes as a no, so tests that need a yes must pass "y\n".
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        // Has to stay alive until run_shell has returned, since the program runs on this clock.
        const SteppedClock clock(host);
        const std::string command =
            SteppedClock::program_env() + shell_quoted(KORA_BINARY) + shell_arguments(args);
        return host.run_shell(SteppedClock::past_restart_pauses(command),
                              RunOptions{std::chrono::seconds(240), input});
    }

    // Counts over the whole life of the host and not per run, so a test with several runs compares
    // against an earlier count or expects the sum.
    std::size_t restarts() const {
        std::size_t count = 0;
        for (const auto& call : host.calls_of("systemctl"))
            if (!call.argv.empty() && call.argv[0] == "restart") ++count;
        return count;
    }

    // The run's one document whose name starts with `prefix`, loaded.
    Json document(const std::string& prefix) const {
        // Looks only in the last log directory, so a test has to load a run's document before it
        // starts the next run.
        const auto dirs = host.log_dirs();
        if (dirs.empty()) return nullptr;
        std::vector<fs::path> found;
        // The underscore is part of the match, so a longer document name that merely begins with
        // the same letters is not picked up.
        for (const auto& entry : fs::directory_iterator(dirs.back()))
            if (entry.path().filename().string().starts_with(prefix + "_")) found.push_back(entry.path());
        // None or several matches fail the test without stopping it. With none the caller gets
        // null, on which contains() answers false, so the caller's own ASSERT then stops the test.
        EXPECT_EQ(found.size(), 1u) << prefix << " in " << dirs.back();
        return found.empty() ? Json(nullptr) : load_yaml(found.front());
    }

    // Points into the fake tool that the host owns, and is set in SetUp; a test must not use it
    // after the host is gone.
    FakeRule* restart_ = nullptr;
};

// Gives "--exclude" followed by the device path of each VT4 card, or an empty list when there is
// none, so that the option never stands without a value.
std::vector<std::string> exclude_vt4(const std::vector<CardSpec>& cards) {
    std::vector<std::string> args;
    for (const auto& card : cards)
        if (card.type == CardType::VT4) args.push_back(card.pdt_path());
    if (!args.empty()) args.insert(args.begin(), "--exclude");
    return args;
}

// The first list is taken by value, so the caller's list stays as it is and can be used for
// several runs.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The parameter is handed to add_mixed_cards to set up the host; the suite runs with 1, 8 and 32.
class QueryModesOnMixedHosts : public QueryModes, public ::testing::WithParamInterface<int> {};

// Every report mode on one host. VT4 cards never get a boot channel, so they are excluded by device path;
// where VT2 cards are present the modes that cannot run on them ask once and are answered yes.
TEST_P(QueryModesOnMixedHosts, EachReportModeRunsToItsEnd) {
    add_mixed_cards(host.cards(), GetParam());
    const auto& cards = host.cards().cards();
    const std::vector<std::string> excluded = exclude_vt4(cards);
    // These point into the host's own card list, so no card may be added to the host after this.
    std::vector<const CardSpec*> shown, dpu_shown;  // not VT2, not VT4
    for (const auto& card : cards) {
        if (card.type == CardType::VT2 || card.type == CardType::VT4) continue;
        shown.push_back(&card);
        if (card.mode == CardMode::DPU) dpu_shown.push_back(&card);
    }

    // The "y" answers the question about VT2 cards; on a host where nothing is asked it is simply
    // left unread.
    const RunResult running = run(with({"--show-running-fw"}, excluded), "y\n");
    ASSERT_TRUE(running.exited_with(0)) << running;
    expect_lines_in_order(
        running, {"Gathering firmware versions from available devices...", "", "Available DPUs on host:"});
    const Json running_doc = document("running_firmware");
    for (const CardSpec* card : shown) {
        EXPECT_TRUE(has(running, card->address)) << card->address;
        ASSERT_TRUE(running_doc.contains(*card->serial_number)) << running_doc.dump();
        const Json& block = running_doc[*card->serial_number];
        EXPECT_EQ(block["Current_Firmware"].contains("NIC_FW"), true) << block.dump();
        // The key is tested first because at() throws for a card that has no ATF entry.
        if (card->firmware.contains("atf") && card->firmware.at("atf").pending) {
            // A pending ATF is reported as two pending parts, ATF and UEFI, in this order. The
            // braces hold plain strings, so they build an array and not an object.
            EXPECT_EQ(block["Pending_versions"], (Json{"ATF", "UEFI"})) << block.dump();
            EXPECT_EQ(block["Current_Firmware"]["ATF (Pending)"], kTargetAtfUefi);
        } else {
            // With nothing pending the field is the boolean false and not an empty list, and a
            // comparison with an empty list would fail.
            EXPECT_EQ(block["Pending_versions"], false) << block.dump();
        }
    }

    const RunResult kora = run(with({"--show-kora-info"}, excluded), "y\n");
    ASSERT_TRUE(kora.exited_with(0)) << kora;
    const Json kora_doc = document("kora_information");
    for (const CardSpec* card : shown) {
        if (card->mode == CardMode::NIC) {
            // A card in NIC mode is named on the console but has no block in the document, and it
            // does not change the exit status of 0.
            EXPECT_TRUE(
                has(kora, "Device: " + card->address + " is running in NIC mode and will be skipped."));
            EXPECT_FALSE(kora_doc.contains(*card->serial_number));
        } else {
            ASSERT_TRUE(kora_doc.contains(*card->serial_number)) << kora_doc.dump();
            EXPECT_EQ(kora_doc[*card->serial_number]["MIDV_Status"], "Success");
        }
    }

    // The check covers every discovered card, the excluded VT4 cards among them.
    const RunResult config = run(with({"--check-config-changes"}, excluded), "y\n");
    ASSERT_TRUE(config.exited_with(0)) << config;
    expect_lines_in_order(
        config, {"Checking device configuration changes...", "(Analyzing Current vs Next Boot differences)",
                 "", "[V] No devices have configuration changes requiring reset"});
    // This mode has no bundle to read, so the line that the comparison prints for its bundle must
    // not appear.
    EXPECT_FALSE(has(config, "Extracting firmware versions")) << config;

    const std::string targets = bundle();
    const RunResult compared = run(with({"--compare", "-b", targets}, excluded), "y\n");
    ASSERT_TRUE(compared.exited_with(0)) << compared;
    // Here the bundle only supplies the targets. With --show-running-fw a bundle turns the run
    // into an install, and this check makes sure that --compare does not.
    EXPECT_FALSE(has(compared, "\nBundle install of ")) << compared;
    const Json comparison = document("firmware_comparison");
    ASSERT_TRUE(comparison.contains("Summary")) << comparison.dump();
    // Cards in NIC mode are compared too, unlike in the kora information above.
    for (const CardSpec* card : shown) EXPECT_TRUE(comparison.contains(*card->serial_number));
    // One restart for each of the four runs, which also shows that the boot-channel check passed
    // at its first attempt each time. A retry in any run would raise the sum.
    EXPECT_EQ(restarts(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Cards, QueryModesOnMixedHosts, ::testing::Values(1, 8, 32));

// One row of the status table: what is changed on a card that otherwise matches the bundle, the
// NIC target written into the bundle, and the exit status expected from that.
struct ComparisonCase {
    const char* name;
    bool pending_atf;
    bool no_cec;
    const char* nic_target;
    int status;
};

class ComparisonStatus : public QueryModes, public ::testing::WithParamInterface<ComparisonCase> {};

// A single VT3 card starts at the target versions, so each row differs from a full match in one
// respect. For example, the "mismatch" row leaves the card at 32.41.1000 and asks for 32.99.9999,
// which has to end with status 1.
TEST_P(ComparisonStatus, FollowsTheTargets) {
    const ComparisonCase& c = GetParam();
    CardSpec card = card_of(CardType::VT3, 0x03, 0);
    // The running version 4.9.2-11 differs from the target 4.10.0-37 but the pending one equals
    // it, and the expected status is 0: a pending version that matches is enough.
    if (c.pending_atf) card.firmware["atf"] = {"4.9.2-11", kTargetAtfUefi};
    // Neither a running nor a pending CEC version can be read, which leads to status 2 although
    // the other versions match.
    if (c.no_cec) card.firmware["cec"] = {std::nullopt, std::nullopt};
    host.add_card(card);
    std::string info = kTargetInfo;
    // The 10 is the length of "32.41.1000", the VT3 NIC target. If that text were changed in
    // kTargetInfo, find() would return npos and replace() would throw.
    info.replace(info.find("32.41.1000"), 10, c.nic_target);

    const RunResult result = run({"--compare", "-b", bundle(info)});

    EXPECT_TRUE(result.exited_with(c.status)) << c.name << "\n" << result;
    // Statuses 1 and 2 are answers of the comparison here and not aborted runs, so the terminating
    // line must be absent in all four cases, and the document must still be written.
    EXPECT_FALSE(has(result, "ERROR: Process is terminating")) << result;
    const Json comparison = document("firmware_comparison");
    ASSERT_TRUE(comparison.contains(*card.serial_number)) << comparison.dump();
    EXPECT_EQ(comparison[*card.serial_number]["Firmware_Comparison"]["NIC_FW"]["Target"], c.nic_target)
        << comparison.dump();
}

// The last argument turns the row's name into the test's name, so names have to be unique and made
// of characters that a test name may contain.
INSTANTIATE_TEST_SUITE_P(Statuses, ComparisonStatus,
                         ::testing::Values(ComparisonCase{"match", false, false, "32.41.1000", 0},
                                           ComparisonCase{"pending", true, false, "32.41.1000", 0},
                                           ComparisonCase{"mismatch", false, false, "32.99.9999", 1},
                                           ComparisonCase{"unavailable", false, true, "32.41.1000", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryModes, ShowTargetFirmwareNeverTouchesTheCards) {
    host.add_card(card_of(CardType::VT3, 0x03, 0));
    const RunResult result = run({"--show-target-fw", "-b", bundle()});
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(has(result, "32.41.1000")) << result;
    // An empty call list shows that discovery did not run at all, although the host has a card it
    // could have found.
    EXPECT_TRUE(host.calls_of("lspci").empty());
    EXPECT_EQ(restarts(), 0u);
    const Json targets = document("target_firmware");
    EXPECT_EQ(targets["Target_Firmware_Versions"]["VT3_NIC_FW"], "32.41.1000") << targets.dump();
    // This value comes from the ATF version given to the bundle script and not from the
    // information document, which has no ATF member.
    EXPECT_EQ(targets["Target_Firmware_Versions"]["SHARED_ATF"], kTargetAtfUefi) << targets.dump();

    // A text file in place of a bundle: the comparison must stop at reading the targets, before it
    // looks for cards. The later lspci check therefore covers both runs of this test.
    host.write_file("/tmp/broken.vtb", "not an image bundle\n");
    const RunResult unreadable = run({"--compare", "-b", "/tmp/broken.vtb"});
    ASSERT_TRUE(unreadable.exited_with(1)) << unreadable;
    EXPECT_TRUE(has(unreadable, "ERROR: Cannot extract firmware versions from the image bundle.\n"))
        << unreadable;
    EXPECT_TRUE(host.calls_of("lspci").empty());
}

// Six cards, of which five are each built to fall to a different filter while passing those before
// it, so the order of the messages shows the order of the filters.
TEST_F(QueryModes, GateFiltersApplyInTheirOrderThroughTheProgram) {
    const CardSpec kept = host.add_card(card_with_ids(CardType::VT3, 0x03, "VTR1", "VT3-DPU-2P100"));
    const CardSpec other_opn = host.add_card(card_with_ids(CardType::VT3, 0x04, "VTR1", "VT3-DPU-2P25"));
    const CardSpec by_path = host.add_card(card_with_ids(CardType::VT3, 0x06, "VTR1", "VT3-DPU-2P100"));
    const CardSpec other_psid = host.add_card(card_with_ids(CardType::VT3, 0x07, "VTR2", "VT3-DPU-2P100"));
    const CardSpec by_name = host.add_card(card_with_ids(CardType::VT3, 0x08, "VTR1", "VT3-DPU-2P100"));
    const CardSpec by_device = host.add_card(card_with_ids(CardType::VT3, 0x09, "VTR1", "VT3-DPU-2P100"));
    // The part number the bundle is meant for is taken from its file name, here VT3-DPU-2P100, so
    // the name has to keep this form.
    const std::string opn_bundle = bundle(kTargetInfo, "vt-fwbundle-2.0-1-VT3-DPU-2P100_1.0_prod.vtb");

    // One --exclude takes both a device path and a channel name. The two are applied at different
    // points, so they take out two different cards.
    const RunResult result = run({"--compare", "-b", opn_bundle, "--exclude", by_path.pdt_path(),
                                  *by_name.tbus_name, "-p", "VTR1", "-d", kept.pdt_path()});

    ASSERT_TRUE(result.exited_with(0)) << result;
    // The order is part number, excluded path, PSID, excluded channel name, and --device last. The
    // card on bus 0x07 has the right part number and is not excluded, so only its PSID can remove
    // it.
    expect_lines_in_order(
        result, {"Extracting firmware versions from " + opn_bundle,
                 "Available DPUs on host:", "Detected OPN-specific bundle: 'VT3-DPU-2P100'",
                 "Filtering devices to only those with OPN 'VT3-DPU-2P100'...",
                 "  Excluded: " + other_opn.address + " (OPN VT3-DPU-2P25 != VT3-DPU-2P100)",
                 "Excluded: " + by_path.address + " (device: " + by_path.pdt_path() + ")",
                 "Device " + other_psid.address + " PSID VTR2 doesn't match required VTR1 - Skipping",
                 "Excluded: " + by_name.address + " (tbus: " + *by_name.tbus_name + ")",
                 "Filtered to device matching --device '" + kept.pdt_path() + "'"});
    const Json comparison = document("firmware_comparison");
    EXPECT_TRUE(comparison.contains(*kept.serial_number)) << comparison.dump();
    // This card passes each filter except --device, which prints no line for the cards it drops,
    // so the document is where its absence shows.
    EXPECT_FALSE(comparison.contains(*by_device.serial_number)) << comparison.dump();
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(QueryModes, GateEndingsAndTheirStatuses) {
    const CardSpec vt2 = host.add_card(card_of(CardType::VT2, 0x03, 0));
    const CardSpec vt3 = host.add_card(card_of(CardType::VT3, 0x04, 1));
    const std::string prompt = "Continue with the available devices? (y/N): ";

    // One run of the program: its arguments, what it reads from standard input, the expected exit
    // status, and lines that must appear in this order.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        Lines lines;
    };
    const std::string targets = bundle();
    host.write_file("/tmp/settings.txt", "MODE=fast\n");
    const Case cases[] = {
        // A bundle turns the show option off: the run is an install, here one whose configuration file
        // has a form the program does not know, so it ends after showing the cards and before any install
        // tool runs.
        {{"--show-running-fw", "-b", targets, "-c", "/tmp/settings.txt"},
         "",
         1,
         {"INFO: Both bundle image and --show-running-fw flag were provided.",
          "      The --show-running-fw flag will be ignored.", "Bundle install of " + targets + " image", "",
          "INFO: Searching for serial sessions attached to tbus devices",
          "Available DPUs on host:", "The following DPUs are about to be upgraded:"}},
        // Activation only on a card with nothing pending activates nothing and succeeds.
        {{"--activate", "1"},
         "y\n",
         0,
         {"Activation-only mode detected (--activate 1 without bundle)",
          "Running firmware activation without bundle installation...",
          "Firmware activation is not supported on VT2 devices.", "",
          "INFO: No devices found with pending firmware to activate.",
          "Activation has nothing to do - all devices are already using their active firmware."}},
        // Excluding every card leaves nothing to report on: no result, every discovered card dumped.
        {{"--show-running-fw", "--exclude", vt2.pdt_path(), vt3.pdt_path()},
         "",
         2,
         {"ERROR: Process is terminating with exit code 2!",
          "INFO: Running pdtdump on devices, this may take few minutes"}},
        {{"--show-running-fw", "-p", "VTR-NONE"}, "", 2, {"ERROR: Process is terminating with exit code 2!"}},
        {{"--show-running-fw"}, "y\n", 0, {"Skipping 1 VT2 device(s):", "  - " + vt2.address}},
        // The answer's line break is the terminal's echo, so the terminating line follows the prompt.
        {{"--show-running-fw"}, "n\n", 1, {"INFO: Running pdtdump on devices, this may take few minutes"}},
        {{"--show-running-fw"}, "", 1, {"", "ERROR: Process is terminating with exit code 1!"}},
        {{"--show-kora-info", "-d", vt2.pdt_path()},
         "",
         1,
         {"ERROR: --show-kora-info is not supported on VT2 devices.",
          "Found 1 VT2 device(s):", "  - " + vt2.address, "ERROR: Process is terminating with exit code 1!"}},
    };
    // The cases run one after another on the same host, so the recorded tool calls add up over all
    // of them.
    for (const Case& c : cases) {
        const RunResult result = run(c.args, c.input);
        // These endings come from the gate's filters, questions and mode limits. The failed
        // summary belongs to other endings, such as a boot-channel check that does not pass or a
        // host without cards.
        EXPECT_FALSE(has(result, "Result: FAILED")) << result;
        EXPECT_TRUE(result.exited_with(c.status)) << ::testing::PrintToString(c.args) << "\n" << result;
        expect_lines_in_order(result, c.lines);
        // The question is asked at most once, and only where some card can take the mode.
        const auto asked = result.out.find(prompt);
        // Picks out the last case, where --device leaves only the VT2 card: no card can take the
        // mode, so an error is printed and nothing is asked. The size test protects the cases with
        // a single argument.
        if (c.args.size() > 1 && c.args[1] == "-d") {
            EXPECT_EQ(asked, std::string::npos) << result;
        } else if (asked != std::string::npos) {
            // Searching from one character past the first match finds a second question if there
            // is one.
            EXPECT_EQ(result.out.find(prompt, asked + 1), std::string::npos) << result;
            // With no input there is no echoed line break from an answer, so the one after the
            // prompt has to come from the program.
            if (c.input.empty()) {
                EXPECT_TRUE(has(result, prompt + "\n")) << "end of input is a no\n" << result;
            }
        }
    }
    // Goes through the calls of all the cases together, so it also covers the activation run,
    // where no card has pending firmware.
    for (const auto& call : host.calls_of("ignis"))
        EXPECT_NE(call.argv.back(), "ir") << "firmware reactivated";
}

// Activation only: a card whose firmware waits for activation but which the gate drops for an error is a
// card whose activation failed, even when no other card had anything to activate; the closing lines name
// it with its reason.
TEST_F(QueryModes, ActivationOnlyCountsAPendingCardDroppedForAnErrorAsFailed) {
    host.add_card(card_of(CardType::VT3, 0x03, 0));
    CardSpec no_psid = card_of(CardType::VT3, 0x04, 1);
    // The two changes work together: the missing PSID makes the gate drop the card, and the
    // pending 32.43.1010 over the running 32.41.1000 gives it something to activate. Without the
    // second change the run would have nothing to count as failed.
    no_psid.psid.reset();
    no_psid.firmware["nic"] = {"32.41.1000", "32.43.1010"};
    no_psid = host.add_card(no_psid);

    const RunResult result = run({"--activate", "1"});

    EXPECT_TRUE(result.exited_with(1)) << result;
    expect_lines_in_order(result,
                          {"ERROR: Device " + no_psid.address + " has no PSID information",
                           "INFO: No devices found with pending firmware to activate.", "",
                           "Firmware activation failed on 1 device(s).",
                           "ERROR: Device " + no_psid.address + " was not activated: No PSID information"});
    // The line about no pending devices is also printed in a successful run with nothing to do, so
    // the absence of this closing line is what tells the two apart.
    EXPECT_FALSE(has(result, "Activation has nothing to do")) << result;
}

TEST_F(QueryModes, BootChannelThatAppearsInTheThirdAttempt) {
    const CardSpec early = host.add_card(card_of(CardType::VT3, 0x03, 0));
    CardSpec late_spec = card_of(CardType::VT3, 0x04, 1);
    // The card starts without a boot channel, so the check finds one channel too few until the
    // file written below appears.
    late_spec.has_tbus = false;
    const CardSpec late = host.add_card(late_spec);
    // The rule from SetUp answers the first two restarts and is then used up. The third restart
    // reaches the new rule, which creates the channel's file, so the channel exists only from the
    // third attempt on.
    restart_->times(2);
    host.fake_tool("systemctl")
        .on_regex("^restart ")
        .writes_file("/dev/tbus9/misc", "DEV_NAME    pcie-" + *late.management_address() + "\n");

    const RunResult result = run({"--show-running-fw"});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(restarts(), 3u);
    // Expected twice, after the first and second attempts. The third finds both channels and
    // prints no such line.
    const std::string retry = "ERROR: 1 out of 2 VT DPUs missing TBUS port! Retrying...";
    expect_lines_in_order(result, {retry, retry});
    const Json running_doc = document("running_firmware");
    // The channel name comes from the directory of the file the fake wrote, /dev/tbus9, which
    // shows that the late channel was matched to this card by its management address.
    EXPECT_EQ(running_doc[*late.serial_number]["TBUS"], "tbus9") << running_doc.dump();
    EXPECT_EQ(running_doc[*early.serial_number]["TBUS"], *early.tbus_name) << running_doc.dump();
}

// VT4 cards never get a boot channel: unfiltered, the check spends its five attempts and fails; with the
// VT4 card left out by channel name, device path or PSID the run goes on.
TEST_F(QueryModes, Vt4CardsFailTheBootChannelCheckUnlessLeftOut) {
    const CardSpec vt3 = host.add_card(card_of(CardType::VT3, 0x03, 0));
    const CardSpec vt4 = host.add_card(card_of(CardType::VT4, 0x04, 1));

    const RunResult unfiltered = run({"--show-running-fw"});
    ASSERT_TRUE(unfiltered.exited_with(1)) << unfiltered;
    // All five attempts are used up, with one restart each, because nothing on this host can make
    // the missing channel appear.
    EXPECT_EQ(restarts(), 5u);
    expect_lines_in_order(unfiltered, {"Summary:", "ERROR: Issue was found in TBUS device.",
                                       "ERROR: Please review the logs, and verify the TBUS devices status.",
                                       "VT Devices Version Query Result: FAILED", "",
                                       "ERROR: Process is terminating with exit code 1!",
                                       "INFO: Running pdtdump on devices, this may take few minutes"});

    // Three ways to the same result: the channel and the PSID select the VT3 card, while the
    // excluded path removes the VT4 card.
    const std::vector<std::vector<std::string>> filters{
        {"-r", *vt3.tbus_name}, {"--exclude", vt4.pdt_path()}, {"-p", *vt3.psid}};
    // Starts at the five restarts of the failed run above, since the count is never reset.
    std::size_t before = restarts();
    for (const auto& filter : filters) {
        const RunResult filtered = run(with({"--show-running-fw"}, filter));
        ASSERT_TRUE(filtered.exited_with(0)) << filtered;
        // A single further restart means that the check no longer waits for the VT4 card's
        // channel; otherwise it would go through its five attempts again.
        EXPECT_EQ(restarts(), before + 1) << filtered;
        before = restarts();
        const Json running_doc = document("running_firmware");
        EXPECT_TRUE(running_doc.contains(*vt3.serial_number)) << running_doc.dump();
        EXPECT_FALSE(running_doc.contains(*vt4.serial_number)) << running_doc.dump();
    }
}

// -d must find its card, yet the check covers every discovered card; the count after the slash is theirs.
TEST_F(QueryModes, ConfigChangeCheckCoversEveryDiscoveredCard) {
    CardSpec changed = card_of(CardType::VT3, 0x03, 0);
    // The last of the three values is 4 where the others are 8, which makes this the one card that
    // counts as changed.
    changed.nvconfig = {{"NUM_OF_VFS", "8", "8", "4"}};
    host.add_card(changed);
    host.add_card(card_of(CardType::VT3, 0x04, 1));
    const CardSpec named = host.add_card(card_of(CardType::VT3, 0x05, 2));

    const RunResult result = run({"--check-config-changes", "-d", named.pdt_path()});

    ASSERT_TRUE(result.exited_with(0)) << result;
    // The 1 is the changed card and the 3 are all the cards on the host, although --device names
    // an unchanged one. If the check followed the filter, no change would be found.
    expect_lines_in_order(result, {"Filtered to device matching --device '" + named.pdt_path() + "'",
                                   "Checking device configuration changes...",
                                   "SUMMARY: 1/3 device(s) have configuration changes requiring reset"});
}

TEST_F(QueryModes, KoraInformationNeedsACardInDpuMode) {
    CardSpec nic = card_of(CardType::VT3, 0x03, 0);
    nic.mode = CardMode::NIC;
    host.add_card(nic);
    const CardSpec dpu = host.add_card(card_of(CardType::VT3, 0x04, 1));

    // Index 0 is the card in NIC mode, as it was added first. Choosing it by --device leaves no
    // card in DPU mode, which is an error and not an empty report.
    const RunResult only_nic = run({"--show-kora-info", "-d", host.cards().cards()[0].pdt_path()});
    ASSERT_TRUE(only_nic.exited_with(1)) << only_nic;
    expect_lines_in_order(
        only_nic, {"INFO: --show-kora-info is only supported in DPU mode.",
                   "ERROR: No devices in DPU mode found.", "ERROR: Process is terminating with exit code 1!",
                   "INFO: Running pdtdump on devices, this may take few minutes"});
    // Two calls for two cards: the dump after a failure ignores --device, so the card in DPU mode
    // is dumped as well.
    EXPECT_EQ(host.calls_of("pdtdump").size(), 2u) << "every discovered card is dumped";

    const RunResult with_dpu = run({"--show-kora-info"});
    ASSERT_TRUE(with_dpu.exited_with(0)) << with_dpu;
    // Once a card in DPU mode is among the selected ones, the NIC-mode card is only skipped with a
    // message and the run succeeds.
    expect_lines_in_order(with_dpu,
                          {"Device: " + nic.address + " is running in NIC mode and will be skipped."});
    const Json kora_doc = document("kora_information");
    EXPECT_TRUE(kora_doc.contains(*dpu.serial_number)) << kora_doc.dump();
    EXPECT_FALSE(kora_doc.contains(*nic.serial_number)) << kora_doc.dump();
}

// Hosts unlike the suite's usual scenarios.
TEST_F(QueryModes, HeldOutHostWithNoCardEndsWithTheFailedSummary) {
    // Gives the host PCI functions but no VT card, so the lspci listing is there and the search in
    // it comes back empty.
    add_host_functions(host.cards());
    const RunResult result = run({"--compare", "-b", bundle()});
    ASSERT_TRUE(result.exited_with(1)) << result;
    expect_lines_in_order(
        result,
        {"Summary:", "ERROR: Could not find any VT devices on the host via the lspci command.",
         "VT Devices Comparison Result: FAILED", "", "ERROR: Process is terminating with exit code 1!"});
    // With no card discovered there is nothing to dump, so even the line announcing the dump must
    // not appear.
    EXPECT_FALSE(has(result, "pdtdump")) << result;
}

TEST_F(QueryModes, HeldOutHostOfSplitCardsWithUpperCaseChannelsAndAForeignOpn) {
    std::vector<CardSpec> added;
    // The loop gives buses 0x41 to 0x43 and split addresses 0000:c1:00.0 to 0000:c3:00.0, so no
    // two cards share an address.
    for (int index = 0; index < 3; ++index) {
        CardSpec card = card_of(CardType::VT3, 0x41 + index, 40 + index);
        card.dev_name_upper_case = true;
        card.splitcard = true;
        card.split_address = "0000:c" + std::to_string(index + 1) + ":00.0";
        // The middle card has no part number, which the comparison below reports as "Unknown". The
        // empty optional is spelled out so that both branches of the conditional have a common
        // type.
        card.part_number = index == 1 ? std::optional<std::string>() : "VT3-DPU-2P100";
        card.firmware["bmc"] = {"25.04-3", "25.10-1"};
        added.push_back(host.add_card(card));
    }
    const RunResult running = run({"--show-running-fw"});
    ASSERT_TRUE(running.exited_with(0)) << running;
    const Json running_doc = document("running_firmware");
    for (const auto& card : added) {
        ASSERT_TRUE(running_doc.contains(*card.serial_number)) << running_doc.dump();
        EXPECT_EQ(running_doc[*card.serial_number]["Current_Firmware"]["BMC (Pending)"], "25.10-1");
    }
    // Three entries for three cards: the split addresses must not be listed as devices of their
    // own.
    EXPECT_EQ(running_doc["Devices"].size(), 3u) << running_doc.dump();

    // The file name carries the part number VT9-X, which none of the cards has, so the filter
    // leaves nothing. That ends with status 2, as excluding all cards does.
    const RunResult foreign =
        run({"--compare", "-b", bundle(kTargetInfo, "vt-fwbundle-2.0-1-VT9-X_1.0_prod.vtb")});
    ASSERT_TRUE(foreign.exited_with(2)) << foreign;
    expect_lines_in_order(
        foreign,
        {"ERROR: No devices found with OPN 'VT9-X' matching the bundle",
         "Available devices and their OPNs:", "  " + added[0].address + ": OPN = VT3-DPU-2P100",
         "  " + added[1].address + ": OPN = Unknown", "ERROR: Process is terminating with exit code 2!"});
}

TEST_F(QueryModes, HeldOutHostileCardTextsRunNothingAndAreSpelledOut) {
    const CardSpec plain = host.add_card(card_of(CardType::VT3, 0x04, 1));
    host.add_card(hostile_card(host, 0x03));
    CardSpec escaping = card_of(CardType::VT3, 0x05, 2);
    // Terminal control sequences in a field read from the card: one that clears the screen and one
    // that sets the window title. A hex escape in C++ runs on while hex digits follow, so the
    // character after each one matters when this text is edited.
    escaping.psid = "VTR\x1b[2J\x1b]0;owned\x07";
    escaping.part_number = "VT3-\rDPU";
    host.add_card(escaping);

    const RunResult result = run({"--show-running-fw"});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty()) << result;
    EXPECT_TRUE(has(result, plain.address)) << result;
    // The line feed is left out of the list because the program's own output is full of them.
    for (const char control : {'\x1b', '\x07', '\r'})
        EXPECT_EQ(result.out.find(control), std::string::npos)
            << "a card's control character reached the terminal";
    // The doubled backslashes stand for single ones in the output: the escape byte has to appear
    // as the four visible characters \x1b, with the rest of the text unchanged.
    EXPECT_TRUE(has(result, "VTR\\x1b[2J\\x1b]0;owned\\x07")) << result;
    ASSERT_FALSE(host.log_dirs().empty());
    // The console and the run log differ on purpose in this test: the log must contain the raw
    // bytes that the console shows spelled out.
    const std::string run_log = kora_installer::testing::read_file(host.log_dirs().back() / "VT_Upgrade.log");
    EXPECT_NE(run_log.find(*escaping.psid), std::string::npos) << "the run log keeps the text as read";
}

}  // namespace
}  // namespace kora_installer::e2e
