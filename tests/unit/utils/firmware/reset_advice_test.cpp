/*
 * Pins the text that display_reset_recommendations prints for a pool of cards, and the analysis it
 * leaves in the process-wide store. Each test builds cards with chosen reset capabilities, pairs
 * them with results that name pending components, and captures standard output while a fake cvxreg
 * script answers the MFRL register read. The expected blocks are literal, blanks and blank lines
 * included, so a change of wording in the printer needs the same change here. The store outlives a
 * call, so the fixture empties it when a test ends.
 */
#include "kora_installer/utils/firmware/reset_advice.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

using device::DeviceComparisonResult;
using device::DeviceComparisonResults;
using device::VTDeviceList;
using device::VTDevicePtr;

// Selects the capabilities that card() gives a card. NONE stands for a known but empty set, which
// the advice turns into a power cycle.
enum class Reset { LEVEL_3, LEVEL_4, NONE };

// Both rules are spliced into the expected text, so their widths of 80 and 60 must equal the
// printed ones character for character.
const std::string kRule(80, '=');
const std::string kDash(60, '-');

// Cards on their own tools' device paths, a register tool that flags the paths it is told to, and
// comparison results with the pending components a test names.
class ResetAdvice : public ::testing::Test {
  protected:
    // Installs a register tool that answers 0x0 for every path, so a test that flags nothing gets
    // advice based on capabilities and pending components alone. The members are already
    // constructed when this body runs, so tools_ is usable here.
    ResetAdvice() { flag_mfrl({}); }
    // The analysis is shared by the whole process and would otherwise still be there when the next
    // test starts.
    ~ResetAdvice() override { clear_reset_analysis(); }

    // The bus number is written in hex in the address but in decimal in the device path. For buses
    // 3 to 7, used here, the digits agree; bus 10 would give 0000:0a:00.0 and pciconf10.
    VTDevicePtr card(int bus, Reset reset) {
        char address[16];
        std::snprintf(address, sizeof address, "0000:%02x:00.0", bus);
        auto card = std::make_shared<device::VTDevice>(address, "vt3");
        card->set_pdt_address("/dev/pdt/dv49155_pciconf" + std::to_string(bus));
        ResetCapabilities capabilities;
        if (reset == Reset::LEVEL_3) {
            // Level 3 is level "3" with sync "1", the pair that the expected command passes as -l
            // 3 --sync 1.
            capabilities.reset_levels.set("3", {true, "", false});
            capabilities.reset_sync.set("1", {true, "", false});
        } else if (reset == Reset::LEVEL_4) {
            // What the advice calls Level 4 is stored as level "1" together with type "4",
            // matching -l 1 -t 4 in the printed command. There is no level key "4".
            capabilities.reset_levels.set("1", {true, "", false});
            capabilities.reset_types.set("4", {true, "", false});
        }
        card->reset_manager().reset_capabilities = capabilities;
        return card;
    }
    // Builds a record for each of the five components but gives a pending version only to those in
    // keys. has_pending follows from keys alone, so a misspelt key would set it without any record
    // being pending.
    static DeviceComparisonResult pending(const VTDevicePtr& card, const std::vector<std::string>& keys) {
        DeviceComparisonResult result;
        result.device = card;
        for (const char* key : {"atf", "uefi", "nic", "bmc", "cec"}) {
            device::ComponentComparisonRecord record;
            record.component = key;
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) record.pending = "2.0";
            result.components.set(key, record);
        }
        result.has_pending = !keys.empty();
        return result;
    }
    // The register of each card on one of these paths asks for a PCI rescan; "fail" makes every read fail.
    void flag_mfrl(const std::vector<std::string>& paths) {
        std::string cases;
        // Each flagged path becomes one branch of a shell case on the second argument, which is
        // the path because the tool is called as cvxreg -d PATH. The catch-all branch has to stay
        // last, since the shell takes the first match.
        for (const auto& path : paths) cases += "  " + path + ") echo 'pci_rescan_required | 0x1' ;;\n";
        tools_.add("cvxreg", "case \"$2\" in\n" + cases + "  *) echo 'pci_rescan_required | 0x0' ;;\nesac");
    }
    std::string advice(const DeviceComparisonResults& results, const VTDeviceList& cards) {
        // Captures only what this one call prints; the text is read before the capture object goes
        // out of scope.
        testing::CapturedStdout out;
        display_reset_recommendations(results, cards);
        return out.text();
    }

    testing::RunLogDir logs_;
    testing::FakeTools tools_;
};

TEST_F(ResetAdvice, NothingToResetPrintsNothingAndClearsTheStoredAnalysis) {
    // Seeds an old analysis. Without it, the later check for an empty store would pass even if the
    // call cleared nothing.
    store_reset_analysis({ResetMethod::POWER_CYCLE, "manual", "r", "c", {"x"}}, {});
    const auto a = card(3, Reset::LEVEL_3);
    EXPECT_EQ(advice({pending(a, {})}, {a}), "");
    EXPECT_FALSE(get_reset_analysis());
    // Every card's register was read and logged.
    EXPECT_EQ(tools_.calls(), "cvxreg -d /dev/pdt/dv49155_pciconf3 --reg_name MFRL --get\n");
    EXPECT_EQ(logs_.card_logs("0000:03:00.0").size(), 1u);
}

TEST_F(ResetAdvice, LevelThreeCardsGetOneCommandEachAndTheAnalysisIsStoredFirst) {
    const auto a = card(3, Reset::LEVEL_3);
    // The keys are named as nic, atf, yet the line must read ATF, NIC_FW: the order of the output
    // does not depend on the order in which a test names them.
    EXPECT_EQ(advice({pending(a, {"nic", "atf"})}, {a}),
              "FIRMWARE ACTIVATION REQUIRED\n" + kRule +
                  "\n[!]  Some devices require reset for firmware activation.\n\nDEVICES REQUIRING RESET:\n"
                  "   - 0000:03:00.0: Pending ATF, NIC_FW\n\n"
                  "[L3] VENTARO SYSTEM REBOOT (Level 3 - No Host Reboot)\n" +
                  kDash +
                  "\n   Reason: All 1 device(s) support Level 3 reset\n"
                  "   Impact: Device-level reset, no host downtime\n\n"
                  "   COMMANDS (execute for each device):\n"
                  "      cvxfwreset -d /dev/pdt/dv49155_pciconf3 -y -l 3 --sync 1 r\n\n"
                  "SUMMARY: Using VENTARO_REBOOT (Level 3) for ALL 1 device(s)\n" +
                  kRule + "\n");
    // The store must hold the same strategy and the same reason text that were printed.
    const auto stored = get_reset_analysis();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->strategy.method, ResetMethod::VENTARO_REBOOT);
    EXPECT_EQ(stored->device_reasons.at("0000:03:00.0"), "Pending ATF, NIC_FW");
}

// Three cards cover the combinations: the first has pending components and a clear register, the
// second has both a pending component and a flag, and the third is flagged without any comparison
// result. The third still joins the pool, which makes the total 3 while the register reason counts
// 2.
TEST_F(ResetAdvice, OneFlaggedRegisterPutsThePoolOnTheSystemLevelReset) {
    const auto a = card(3, Reset::LEVEL_3);
    const auto b = card(4, Reset::LEVEL_3);
    const auto flagged = card(5, Reset::LEVEL_3);
    // Replaces the script from the constructor: buses 4 and 5 now answer 0x1 and bus 3 still
    // answers 0x0.
    flag_mfrl({"/dev/pdt/dv49155_pciconf4", "/dev/pdt/dv49155_pciconf5"});
    const std::string text =
        advice({pending(a, {"nic", "bmc", "atf"}), pending(b, {"uefi"})}, {a, b, flagged});
    // A flagged register outweighs Level 3 capabilities, so buses 4 and 5 are listed as Level 4
    // only. One command on the first card's path serves the whole pool, and the BMC pending on bus
    // 3 adds its own reboot step.
    EXPECT_NE(text.find("DEVICES REQUIRING RESET:\n   - 0000:03:00.0: Pending ATF, BMC, NIC_FW\n"
                        "   - 0000:04:00.0: Pending UEFI and MFRL pci_rescan_required=1\n"
                        "   - 0000:05:00.0: MFRL pci_rescan_required=1\n\n"
                        "SYSTEM LEVEL RESET (Level 4 - Host Reboot Required)\n" +
                        kDash +
                        "\n   Reason: MFRL register requires SLR for 2 device(s)\n"
                        "   Impact: Host reboot affects ALL devices\n\n"
                        "   Devices that don't support Level 3:\n"
                        "   - 0000:04:00.0 (Level 4 only)\n   - 0000:05:00.0 (Level 4 only)\n\n"
                        "   STEPS:\n      1. Execute the cvxfwreset command:\n"
                        "         cvxfwreset -d /dev/pdt/dv49155_pciconf3 -l 1 -t 4 r\n"
                        "      2. Perform a warm reboot of the host:\n         reboot\n"
                        "   Note: Step 1 affects ALL Ventaro devices, Step 2 completes the reset process\n\n"
                        "   Additionally, BMC firmware requires a separate BMC reboot:\n   - 0000:03:00.0\n"
                        "   COMMAND: ipmitool mc reset cold\n\n"
                        "SUMMARY: Using SYSTEM_LEVEL_RESET (Level 4) for ALL 3 device(s)\n"),
              std::string::npos)
        << text;
}

TEST_F(ResetAdvice, TheBlockFollowsThePoolStrategy) {
    const auto l3 = card(3, Reset::LEVEL_3);
    const auto bmc_only = card(4, Reset::LEVEL_3);
    const auto no_reset = card(5, Reset::NONE);
    // This card and the next are used in results but left out of the card list, so their device
    // paths cannot be looked up. The Level 3 command then falls back to the PCI address, the Level
    // 4 command to a placeholder.
    const auto elsewhere = card(6, Reset::LEVEL_3);
    const auto l4_elsewhere = card(7, Reset::LEVEL_4);
    // Every expected part must occur in the printed text and no absent part may. In the second
    // case two cards are listed but the summary counts 1, because a card with only BMC pending
    // leaves the pool and must get no cvxfwreset command.
    const struct {
        const char* name;
        DeviceComparisonResults results;
        VTDeviceList cards;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"only BMC pending",
         {pending(bmc_only, {"bmc"})},
         {bmc_only},
         {"[BMC] BMC REBOOT REQUIRED\n" + kDash +
          "\n   Reason: Only BMC firmware is pending on 1 device(s)\n"
          "   Impact: BMC-level reset, no host downtime\n\n"
          "   COMMAND (execute from DPU Arm or host with BMC access):\n      ipmitool mc reset cold\n\n"
          "SUMMARY: Using BMC_REBOOT (Level bmc) for ALL 1 device(s)\n"},
         {"Additionally"}},
        {"BMC-only card beside a Level 3 card",
         {pending(bmc_only, {"bmc"}), pending(l3, {"nic"})},
         {l3, bmc_only},
         {"   - 0000:04:00.0: Pending BMC\n   - 0000:03:00.0: Pending NIC_FW\n",
          "   COMMANDS (execute for each device):\n      cvxfwreset -d /dev/pdt/dv49155_pciconf3 -y -l 3 "
          "--sync 1 r\n\n"
          "   Additionally, BMC firmware requires a separate BMC reboot:\n   - 0000:04:00.0\n",
          "SUMMARY: Using VENTARO_REBOOT (Level 3) for ALL 1 device(s)\n"},
         {"pciconf4 -y"}},
        {"power cycle",
         {pending(no_reset, {"bmc", "nic"})},
         {no_reset},
         {"[PC] FULL POWER CYCLE REQUIRED\n" + kDash +
              "\n   Reason: 1 device(s) require full power cycle\n"
              "   Impact: Full host shutdown and manual power cycle\n\n   Devices requiring power cycle:\n"
              "   - 0000:05:00.0\n\n   STEPS:\n      1. Save ALL work and notify users\n"
              "      2. Manually power cycle the host\n      3. Power on and verify firmware activation\n\n"
              "   Additionally, BMC firmware requires a separate BMC reboot:\n   - 0000:05:00.0\n",
          "(Level manual)"},
         {}},
        {"Level 3 card without its object",
         {pending(elsewhere, {"nic"})},
         {},
         {"cvxfwreset -d 0000:06:00.0 -y"},
         {}},
        {"Level 4 card without its object",
         {pending(l4_elsewhere, {"nic"})},
         {l3},
         {"         cvxfwreset -d <pdt-device> -l 1 -t 4 r\n"},
         {}},
    };
    for (const auto& c : cases) {
        const std::string text = advice(c.results, c.cards);
        // Parts are searched for separately, so neither their order nor the text between them is
        // checked. A part must therefore be long enough to pin the line order it cares about.
        for (const auto& part : c.expected)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << "\n" << text;
        for (const auto& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << c.name << "\n" << text;
    }
}

TEST_F(ResetAdvice, UnreadableRegistersAndUnusualDevicePathsAreHandledSafely) {
    // Every register read now fails. Such a card gets a warning and is treated as not flagged, so
    // the pool stays on Level 3.
    tools_.add("cvxreg", "echo '-E- device busy'; exit 1");
    const auto a = card(3, Reset::LEVEL_3);
    // The blank and the semicolon would split the pasted command into two if the path were printed
    // without quotes.
    a->set_pdt_address("/dev/pdt/x; reboot");
    const auto b = card(4, Reset::LEVEL_3);
    b->set_pdt_address(std::nullopt);
    const std::string text = advice({pending(a, {"uefi"}), pending(b, {"cec"})}, {a, b});
    EXPECT_NE(text.find("WARN: Failed to query MFRL register for 0000:03:00.0"), std::string::npos) << text;
    // A path is quoted for pasting; a card without one is named by its address.
    EXPECT_NE(text.find("      cvxfwreset -d '/dev/pdt/x; reboot' -y -l 3 --sync 1 r\n"
                        "      cvxfwreset -d 0000:04:00.0 -y -l 3 --sync 1 r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SUMMARY: Using VENTARO_REBOOT (Level 3) for ALL 2 device(s)"), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::utils::firmware
