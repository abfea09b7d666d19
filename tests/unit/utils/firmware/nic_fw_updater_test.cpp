/*
 * Tests the NIC firmware burn from its small helpers up to the whole update, with a shell script
 * standing in for the ignis tool. BurnTest runs burn_nic_fw on one card and examines the progress
 * bar, the returned pair and the log. NicUpdateTest builds a PLDM package and hands it to
 * nic_fw_update_orchestration, which signs the image, burns the cards and queries them again,
 * while files in a temporary directory steer the script for each card. Results are read from the
 * return value, the captured output, the recorded tool calls and the shared TARGET_FW_VERSIONS
 * table.
 */
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/pldm_errors.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "support/captured_fds.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/pldm_package_builder.hpp"
#include "support/process_state.hpp"
#include "support/run_log_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace fs = std::filesystem;
using device::FirmwareComponent;
using device::FirmwareState;

// Counts lines, not occurrences: a needle found twice in one line adds 1, because the comparison
// yields a bool.
std::size_t count_lines_containing(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(needle) != std::string::npos;
    return count;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a tool reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SplitCrLinesTest, EachLineEndEndsOneLine) {
    struct Case {
        std::string buf;
        std::vector<std::string> lines;
        std::string rest;
    };
    // A carriage return directly followed by a newline is one line end, and either of them alone
    // is one too: the first buffer gives a, b and c with d left over. Empty lines are kept, and
    // the rest is the unfinished tail after the last line end.
    for (const Case& c : std::vector<Case>{
             {"a\r\nb\rc\nd", {"a", "b", "c"}, "d"},
             {"no line end", {}, "no line end"},
             {"ends\n", {"ends"}, ""},
             {"\r", {""}, ""},
             {"x\n\ny", {"x", ""}, "y"},
         }) {
        const auto [lines, rest] = _split_cr_lines(c.buf);
        EXPECT_EQ(lines, c.lines) << c.buf;
        EXPECT_EQ(rest, c.rest) << c.buf;
    }
}

TEST(MagicPatternTest, OnlyAnImageBeginningWithTheWholeSignatureIsLeftAlone) {
    const testing::TempDir dir;
    const std::string magic(MAGIC_PATTERN_BYTES);
    EXPECT_EQ(magic.substr(0, 4), "DVFW");
    struct Case {
        std::string bytes;
        bool needs;
    };
    // The signature must be there in full. Its first 15 bytes are one short of the 16, so that
    // file still needs it, as do an empty file and 64 zero bytes.
    for (const Case& c : std::vector<Case>{{magic, false},
                                           {magic + "image", false},
                                           {magic.substr(0, 15), true},
                                           {"", true},
                                           {std::string(64, '\0'), true}}) {
        write_bytes(dir.path() / "image.bin", c.bytes);
        EXPECT_EQ(_image_needs_magic_pattern((dir.path() / "image.bin").string()), c.needs) << c.bytes.size();
    }
    // An unreadable image throws, so it cannot be mistaken for one that merely lacks the
    // signature.
    EXPECT_THROW(_image_needs_magic_pattern((dir.path() / "missing.bin").string()), std::runtime_error);
}

// The burning tool as a shell script: the burn's behaviour is the script's body for "-y burn" calls.
class BurnTest : public ::testing::Test {
  protected:
    void fake_burn(const std::string& body) {
        // Calls whose arguments do not end in burn exit with 99, so another call cannot pass for a
        // burn.
        tools_.add("ignis", "case \"$*\" in *burn) ;; *) exit 99 ;; esac\n" + body);
    }
    std::pair<bool, std::string> burn(const NicBurnLimits& limits = {}) {
        // The capture lasts for this call, and its text is copied to terminal_ before it ends so
        // that tests can examine the bar afterwards.
        const testing::CapturedFds terminal;
        auto result = burn_nic_fw(card_, image_.string(), limits);
        terminal_ = terminal.out();
        return result;
    }

    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    testing::TempDir dir_;
    fs::path image_ = dir_.path() / "nic_fw_1.0.bin";
    device::VTDevice card_{"0000:21:00.0", "vt4"};
    std::string terminal_;
};

TEST_F(BurnTest, TheBarEndsWhereTheToolsCountEndedAndTheWholeOutputIsLogged) {
    struct Case {
        std::string body;
        std::string final_count;
    };
    // The second body prints 10 and, after a pause, 4%, so the two reads have to be joined to give
    // 104; the unfinished tail 7% does not pull the bar back. In the third, exit status 2 leaves
    // the bar at 30 instead of filling it.
    for (const Case& c : std::vector<Case>{
             {"printf 'a 50%%\\rb 45%%\\r'", "| 100/100%"},  // exit 0 fills the bar
             {"printf '10'; sleep 0.2; printf '4%% verified\\n'; printf 'tail 7%%'", "| 104/100%"},
             {"printf 'c 30%%\\n'; exit 2", "| 30/100%"},
         }) {
        fake_burn(c.body);
        burn();
        EXPECT_NE(terminal_.find("  [0000:21:00.0] Burning NIC FW: "), std::string::npos) << terminal_;
        // Each redraw starts with a carriage return, so the text after the last one is the bar as
        // it was left.
        const std::string last_frame = terminal_.substr(terminal_.rfind('\r'));
        EXPECT_NE(last_frame.find(c.final_count), std::string::npos) << last_frame;
    }
    const auto burn_logs =
        testing::RunLogDir::logs(logs_.card_folder("0000:21:00.0"), "VT_0000_21_00.0_ignis_burn");
    // One log for each of the three burns; the last one belongs to the failing body, whose output
    // is expected after the command line.
    ASSERT_EQ(burn_logs.size(), 3u);
    const std::string log = testing::read_file(burn_logs.back());
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(
        log.rfind("Command: stdbuf -oL ignis -d 0000:21:00.0 -i " + image_.string() + " -y burn\n\nc 30%\n",
                  0),
        0u)
        << log;
}

TEST_F(BurnTest, OutcomesAndTheirTexts) {
    struct Case {
        std::string body;
        bool ok;
        std::string text;
    };
    // Success gives a fixed sentence without the tool's output. On failure the output is returned
    // with stderr included, and the byte written as octal 377, which is not valid UTF-8, becomes
    // the replacement character EF BF BD.
    for (const Case& c : std::vector<Case>{
             {"echo done", true, "NIC FW burned successfully (pending activation)"},
             {"printf 'bad \\377 byte\\n'; echo '-E- flash' >&2; exit 3", false,
              "Failed to burn NIC FW: bad \xEF\xBF\xBD byte\n-E- flash\n"},
         }) {
        fake_burn(c.body);
        EXPECT_EQ(burn(), std::make_pair(c.ok, c.text));
    }
}

TEST_F(BurnTest, AMissingToolIsReportedNotThrown) {
    const testing::FakeTools only_fakes(true);
    const auto [ok, text] = burn();
    EXPECT_FALSE(ok);
    // Error 2 is the launch failing for want of a program. There was no output, so the text goes
    // straight from the prefix to the line break.
    EXPECT_EQ(text, "Failed to burn NIC FW: \nCommand execution failed: [Errno 2] No such file or directory");
}

TEST_F(BurnTest, AHangingBurnIsStoppedAtItsDeadlineWithEverythingItStarted) {
    const fs::path pids = dir_.path() / "pids";
    // The script records two process ids, its background sleep and the shell itself, so the test
    // can see that the whole group was stopped and not just the direct child.
    fake_burn("sleep 30 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() +
              "'; printf 'burning 10%%\\r'; sleep 30");
    const auto started = std::chrono::steady_clock::now();
    // Long enough for the script to start and print on a loaded machine, short next to its sleep.
    const auto [ok, text] = burn({.burn_timeout = 2.5, .wait_slice = 0.1, .exit_wait = 10});
    // Well under the script's 30 seconds of sleep, so passing means that the burn was cut short
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(ok);
    // What was printed before the deadline is kept, carriage return included, with the timeout
    // message on a line of its own.
    EXPECT_EQ(text, "Failed to burn NIC FW: burning 10%\r\nCommand timed out after 2.5 seconds");
    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) EXPECT_TRUE(testing::stops_running(pid)) << testing::state_text(pid);
    // Without this count an empty or missing pid file would let the loop above pass without
    // checking a process.
    EXPECT_EQ(count, 2);
}

// The whole update over fake cards: the package is built here, the burning tool is a script that keeps
// what it burned and answers the query of each card from the files of the test.
class NicUpdateTest : public ::testing::Test {
  protected:
    // The script answers three kinds of call. With -i first it writes one big-endian word of four
    // bytes at a hexadecimal offset of the image and exits with the status in the ww file, or 0
    // without one. A burn saves the first 16 bytes of the image it was given, which shows whether
    // signing came first. A query prints the card's file or fails. Colons in addresses become
    // underscores to form the file names.
    NicUpdateTest() {
        testing::PldmPackageBuilder builder;
        // The image is 256 bytes of 0x11, so it lacks the signature and the update has to write
        // it.
        builder.components.push_back({.version = "32.47.1026", .image = std::string(256, '\x11')});
        write_bytes(package_, builder.build());
        // Per card: "burn" holds the burn's exit status, "query" the answer to "q full" (absent: it fails).
        tools_.add("ignis", R"(dir=')" + dir_.path().string() + R"('
case "$1" in
  -i) python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2],16)); f.write(int(sys.argv[3],16).to_bytes(4,"big"))' "$2" "$4" "$5"; exit $(cat "$dir/ww" 2>/dev/null || echo 0) ;;
esac
card=$(echo "$2" | tr ':' '_')
case "$*" in
  *burn) head -c 16 "$4" > "$dir/$card.head"; exit $(cat "$dir/$card.burn") ;;
  *"q full") [ -f "$dir/$card.query" ] || exit 1; cat "$dir/$card.query" ;;
esac)");
    }

    // Creates a card together with the files that decide how the script treats it, so the two stay
    // in step through the address.
    device::VTDevicePtr card(const std::string& address, int burn_status,
                             const std::optional<std::string>& query) {
        auto card = std::make_shared<device::VTDevice>(address, "vt4");
        // Characters 5 and 6 of the address are the bus number: 0000:21:00.0 gives PSID-21, which
        // the report is checked for.
        card->set_psid("PSID-" + address.substr(5, 2));
        card->set_mode("NIC");
        card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "32.40.1000");
        std::string name = address;
        std::replace(name.begin(), name.end(), ':', '_');
        write_bytes(dir_.path() / (name + ".burn"), std::to_string(burn_status));
        if (query) write_bytes(dir_.path() / (name + ".query"), *query);
        return card;
    }
    // Returns the image bytes saved by the script's burn branch, using the same change of colons
    // to underscores as card().
    std::string head_of(const std::string& address) {
        std::string name = address;
        std::replace(name.begin(), name.end(), ':', '_');
        return testing::read_file(dir_.path() / (name + ".head"));
    }
    std::pair<bool, device::VTDeviceList> update(const device::VTDeviceList& cards,
                                                 const std::string& package) {
        // Progress bars written to the terminal are caught here, while the report is read later
        // through out_.
        const testing::CapturedFds terminal;
        return nic_fw_update_orchestration(cards, package);
    }
    // Counts the update's working directories still present. TMPDIR points at tmp_, so one that
    // was not removed shows up there.
    static std::size_t temp_dirs(const fs::path& in) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(in))
            count += entry.path().filename().string().starts_with("nic_fw_update_");
        return count;
    }

    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    testing::TempDir dir_;
    testing::TempDir tmp_;
    testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    fs::path package_ = dir_.path() / "package.fwpkg";
    testing::CapturedStdout out_;
};

// A query answer after a burn and before activation: 32.47.1026 is pending while 32.40.1000 still
// runs.
const std::string kBurned = "FW Version: 32.47.1026\nFW Version(Running): 32.40.1000\nPSID: X\n";

TEST_F(NicUpdateTest, AFailedBurnAndAnUnreadableCardAreNotVerifiedAndTheOthersGoOn) {
    const auto first = card("0000:21:00.0", 0, kBurned);
    const auto failed = card("0000:22:00.0", 1, kBurned);
    const auto no_pending = card("0000:23:00.0", 0, "FW Version: 32.40.1000\n");
    // The card was queried before with the package's version pending; a failing re-query must not count.
    const auto requery_fails = card("0000:24:00.0", 0, std::nullopt);
    requery_fails->ignis_dict = device::parse_ignis_output(kBurned);

    const auto [all_ok, successful] = update({first, failed, no_pending, requery_fails}, package_.string());

    EXPECT_FALSE(all_ok);
    // Successful here means burned, not verified. The two cards whose pending version does not
    // match the package are still listed, and it is all_ok that tells the caller of the trouble.
    EXPECT_EQ(successful, (device::VTDeviceList{first, no_pending, requery_fails}));
    EXPECT_EQ(head_of("0000:21:00.0"), std::string(MAGIC_PATTERN_BYTES))
        << "the image was signed before the burn";
    // The 16-byte signature takes four writes of four bytes. Four in total, not sixteen, shows
    // that the image is signed once for all cards.
    EXPECT_EQ(count_lines_containing(tools_.calls(), " ww "), 4u);
    // The failed query must empty the pending slot; falling back on the earlier answer would
    // report this card as verified.
    EXPECT_EQ(requery_fails->firmware.get_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING),
              "N/A");
    EXPECT_EQ(TARGET_FW_VERSIONS.get("VT4_NIC_FW"), "32.47.1026");
    const std::string text = out_.text();
    EXPECT_NE(text.find("--- Device 0000:21:00.0 (PSID: PSID-21, Mode: NIC) ---\n"
                        "  [0000:21:00.0] Running FW: 32.40.1000 | Pending FW: 32.47.1026\n\n"),
              std::string::npos)
        << text;
    // One success, one failed burn and two mismatches account for the four cards. The mismatches
    // are the card still showing 32.40.1000 and the one that could not be queried.
    EXPECT_NE(text.find("[V] Upgrade Successful - Pending Activation: 1\n[X] Installation Failed: 1\n"
                        "      - 0000:22:00.0 (PSID: PSID-22)\n[X] Verification Mismatch: 2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(temp_dirs(tmp_.path()), 0u);
}

TEST_F(NicUpdateTest, AnImageThatCannotBeSignedIsBurnedNowhere) {
    const auto first = card("0000:21:00.0", 0, kBurned);
    // Makes each signing write exit with 5.
    write_bytes(dir_.path() / "ww", "5");
    // The table is shared by the whole process, so it is cleared to make sure that the version
    // checked below comes from this run.
    TARGET_FW_VERSIONS.clear();

    EXPECT_EQ(update({first}, package_.string()), std::make_pair(false, device::VTDeviceList{}));

    EXPECT_NE(
        out_.text().find("ERROR: Failed to prepare NIC FW image: Failed to write magic pattern at 0x0: "),
        std::string::npos)
        << out_.text();
    EXPECT_EQ(count_lines_containing(tools_.calls(), "burn"), 0u);
    // The target version is recorded from the package even though the update then stops before any
    // burn.
    EXPECT_EQ(TARGET_FW_VERSIONS.get("VT4_NIC_FW"), "32.47.1026");
    EXPECT_EQ(temp_dirs(tmp_.path()), 0u);
}

TEST_F(NicUpdateTest, APackageErrorReachesTheCallerWithNothingLeftBehind) {
    const auto first = card("0000:21:00.0", 0, kBurned);
    // The package error is thrown to the caller before a report line is printed or a tool is
    // called, as the empty captures below confirm.
    EXPECT_THROW(update({first}, (dir_.path() / "missing.fwpkg").string()), PldmFileNotFoundError);
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(tools_.calls(), "");
    EXPECT_EQ(temp_dirs(tmp_.path()), 0u);
}

TEST(NicBurnVerifiedTest, OnlyARealPendingVersionMatchingARealTargetCounts) {
    struct Case {
        std::optional<std::string> pending;
        std::string target;
        bool verified;
    };
    // Either string may contain the other: rel-32.47.1026-x holds the whole target, and 32.47 is a
    // part of it. An empty string is contained in every string and N/A equals N/A, so both have to
    // be ruled out before the comparison.
    for (const Case& c : std::vector<Case>{{"32.47.1026", "32.47.1026", true},
                                           {"rel-32.47.1026-x", "32.47.1026", true},
                                           {"32.47", "32.47.1026", true},
                                           {"32.46.1000", "32.47.1026", false},
                                           {"N/A", "N/A", false},
                                           {"", "", false},
                                           {"32.47.1026", "", false},
                                           {std::nullopt, "32.47.1026", false}}) {
        EXPECT_EQ(is_nic_burn_verified(c.pending, c.target), c.verified)
            << c.pending.value_or("<none>") << " / " << c.target;
    }
}

}  // namespace
}  // namespace kora_installer::utils::firmware
