// Texts that carry terminal controls, read from cards, their tools, the host and a BMC, through the whole
// binary of each family of modes: the terminal shows their control characters spelled out, the run log
// keeps them as read. Each run hands the table of hostile texts out over every outside field it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "card_host.hpp"
#include "install_scenario.hpp"
#include "mock_bmc_host.hpp"
#include "run_checks.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;

// Each clears the screen, sets the window title, rings, moves the cursor or draws a line of its own when it
// reaches a terminal as it is.
const std::vector<std::string> kHostileTexts = {
    "EVIL\x1b[2J\x1b]0;pwned\x07",
    "SN\r\nFAKE LINE",
    "RED\x1b[41mX\x1b[0m",
    "UP\x1b[1A\rBELL\x07",
};

// The fields of one run, each with its own tag, take the hostile texts in turn; a field read from a line of
// a tool's output or a file skips those with a line break or a carriage return.
class HostileFields {
  public:
    std::string next(const std::string& tag, bool one_line = false) {
        std::string text;
        do {
            text = kHostileTexts[turn_++ % kHostileTexts.size()];
        } while (one_line && text.find_first_of("\r\n") != std::string::npos);
        return values_.emplace_back(tag + "-" + text);
    }
    const std::vector<std::string>& values() const { return values_; }

  private:
    std::size_t turn_ = 0;
    std::vector<std::string> values_;
};

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7f;
}

// No control character of a value reaches the terminal next to the character that precedes it in the value
// (the program's own colours and redraws never follow a value's letters), and the value was shown.
void expect_shown_spelled_out(const std::string& terminal, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        SCOPED_TRACE(::testing::PrintToString(value));
        for (std::size_t at = 1; at < value.size(); ++at) {
            if (!is_control(value[at]) || is_control(value[at - 1])) continue;
            EXPECT_EQ(terminal.find(value.substr(at - 1, 2)), std::string::npos)
                << "a raw control character reached the terminal";
        }
        EXPECT_NE(terminal.find(value.substr(0, value.find('-') + 1)), std::string::npos) << "never shown";
    }
}

// As above, and the run log holds each value as read.
void expect_shown_safely(const std::string& terminal, const std::string& run_log,
                         const std::vector<std::string>& values) {
    expect_shown_spelled_out(terminal, values);
    for (const std::string& value : values) {
        SCOPED_TRACE(::testing::PrintToString(value));
        // A table cell of several lines spreads over lines of the log too.
        std::istringstream parts(value);
        for (std::string part; std::getline(parts, part);)
            EXPECT_NE(run_log.find(part), std::string::npos) << "the run log does not keep it as read";
    }
}

std::string run_log_of(const SimulatedHost& host) {
    std::string all;
    for (const auto& dir : host.log_dirs()) all += testing::read_file(dir / "VT_Upgrade.log");
    return all;
}

CardSpec with_identity(CardSpec card, HostileFields& fields) {
    card.psid = fields.next("PSID", true);
    card.part_number = fields.next("PN", true);
    card.serial_number = fields.next("SERIAL", true);
    return card;
}

using HostileTextTest = SimulatedHostTest;

// A bundle install over mixed outcomes, one card with its 3-port switch down, then the in-band NIC update of
// a NIC-mode card beside one whose burn fails.
TEST_F(HostileTextTest, InBandRunsShowCardTextsSpelledOut) {
    lay_install_host(host);
    HostileFields fields;
    CardSpec faulty = with_identity(installable_vt3(0x03, 0), fields);
    faulty.install.fault_line = "ERROR: Failed to bring UP oob_net0";
    host.add_card(faulty);
    CardSpec mismatched = with_identity(installable_vt3(0x04, 1), fields);
    mismatched.install.firmware_after["nic"] = {"32.41.1000", std::nullopt};
    host.add_card(mismatched);
    const std::string bundle = "/tmp/bundle-" + host.dir().filename().string() + ".vtb";
    ASSERT_EQ(make_bundle(host, bundle), "");

    const SteppedClock clock(host);
    const RunResult install = host.run_shell(
        SteppedClock::past_restart_pauses(SteppedClock::program_env() + shell_quoted(KORA_BINARY) + " -b " +
                                          shell_quoted(bundle)),
        RunOptions{std::chrono::seconds(300), ""});

    EXPECT_TRUE(has(install, "3 PORT SWITCH NOT RESPONDING")) << install;
    expect_shown_safely(install.out, run_log_of(host), fields.values());

    SimulatedHost nic_host;
    HostileFields nic_fields;
    CardSpec nic = with_identity(card_of(CardType::VT4, 0x21, 0), nic_fields);
    nic.mode = CardMode::NIC;
    nic.firmware["nic"] = {"32.40.1000", std::nullopt};
    nic_host.add_card(nic);
    CardSpec failing = with_identity(card_of(CardType::VT4, 0x22, 1), nic_fields);
    failing.mode = CardMode::NIC;
    failing.firmware["nic"] = {"32.40.1000", std::nullopt};
    failing.nic_burn = NicBurnSpec{};
    failing.nic_burn->exit = 1;
    failing.nic_burn->closing_text = nic_fields.next("BURN") + "\n";
    nic_host.add_card(failing);
    nic_host.write_file("/tmp/package.fwpkg",
                        testing::read_file(fs::path(KORA_TESTDATA_DIR) / "pldm" / "vt4-bundle.fwpkg"));

    const RunResult update =
        nic_host.run({"--pldm", "/tmp/package.fwpkg"}, RunOptions{std::chrono::seconds(120), ""});

    EXPECT_TRUE(has(update, "[X] Installation Failed: 1")) << update;
    expect_shown_safely(update.out, run_log_of(nic_host), nic_fields.values());
}

TEST_F(HostileTextTest, HostPackageReportShowsHostTextsSpelledOut) {
    HostileFields fields;
    host.set_os_release("PRETTY_NAME=\"" + fields.next("OS", true) + "\"\n");
    const std::string name = "kora-" + fields.next("NAME", true);
    const std::string version = fields.next("PKGVERSION", true);
    host.fake_tool("dpkg-query").on({"-W", "kora-host"}).prints("kora-host\t24.10.1\n");
    host.fake_tool("dpkg-query")
        .on_regex("^-W -f=")
        .prints("ii |kora-host|24.10.1|meta\nii |" + name + "|" + version + "|" +
                fields.next("DESCRIPTION", true) + "\n");
    host.write_file("/usr/share/kora-host-24.10.1/repo/Packages",
                    "Package: " + name + "\nVersion: " + version + "\n");

    const RunResult result =
        host.run_shell("PATH=\"$KORA_SIM_HOST/bin\" exec \"$KORA_BINARY\" --show-kora-host-info");

    EXPECT_TRUE(has(result, "KORA HOST INFORMATION")) << result;
    expect_shown_safely(result.out, run_log_of(host), fields.values());
}

// Every out-of-band mode against a BMC whose identity, firmware versions and error messages are hostile.
TEST_F(HostileTextTest, OutOfBandRunsShowBmcTextsSpelledOut) {
    const std::string bundle =
        fs::canonical(std::string(KORA_TESTDATA_DIR) + "/pldm/vt4-bundle.fwpkg").string();
    // Each mode shows its own fields: the part number only in the inventory, the BMC firmware version in
    // the staging's step lines, the BMC's refusal where the ISO is pushed (whose pre-flight wants a BMC
    // firmware version it knows). The refusal reaches the run log only inside the error summary, already
    // spelled out there.
    struct Mode {
        const char* name;
        std::string options;
        int status;
        bool inventory;
        bool iso;
    };
    const std::vector<Mode> modes = {
        {"inventory", "--show-running-fw", 0, true, false},
        {"PLDM staging", "--pldm " + bundle, 0, false, false},
        {"ISO install", "--iso /tmp/images/os.iso", 1, false, true},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        SimulatedHost bmc_host;
        bmc_host.write_file("/tmp/images/os.iso", std::string(1 << 16, 'x'));
        HostileFields fields;
        nlohmann::json scenario = {
            {"identity",
             {{"AssetTag", fields.next("ASSET")},
              {"SerialNumber", fields.next("SERIAL")},
              {"PartNumber", mode.inventory ? fields.next("PART") : "VT4-PN"}}},
            {"bmc_firmware_version", mode.inventory || mode.iso ? "VT4-26.04-3" : fields.next("BMCFW")},
            {"firmware_inventory",
             {{"Ventaro_OS_Image_ARM", ""},
              {"Ventaro_OS_Config_ARM", ""},
              {"Ventaro_FW_ERoT", fields.next("EROT")},
              {"Ventaro_FW_ERoT_pending", ""},
              {"Ventaro_FW_BMC", fields.next("BMC")},
              {"Ventaro_FW_BMC_pending", ""},
              {"Ventaro_FW_NIC", fields.next("NIC")},
              {"Ventaro_FW_NIC_pending", ""},
              {"Ventaro_FW_CPU", fields.next("CPU")},
              {"Ventaro_FW_CPU_pending", ""}}},
            {"pldm",
             {{"staged",
               {{"Ventaro_FW_BMC_pending", "VT4-26.04-5"},
                {"Ventaro_FW_NIC_pending", "32.47.1026"},
                {"Ventaro_FW_CPU_pending", "4.12.0-33"},
                {"Ventaro_FW_ERoT_pending", "00.02.0195.0000_n02"}}}}}};
        const std::string refusal = "REFUSED-" + kHostileTexts[0];
        if (mode.iso) {
            const nlohmann::json error = {
                {"code", "Base.1.0.GeneralError"},
                {"message", refusal},
                {"@Message.ExtendedInfo", {{{"MessageId", "Base.1.0.GeneralError"}, {"Message", refusal}}}}};
            scenario["faults"] = {{{"method", "POST"},
                                   {"path_regex", "SimpleUpdate"},
                                   {"status", 400},
                                   {"json", {{"error", error}}}}};
        }
        MockBmcInHost bmc(bmc_host, scenario);

        const RunResult result = bmc_host.run_shell(
            bmc.start_script() + "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password mock-password " +
                mode.options,
            RunOptions{std::chrono::seconds(180), ""});

        EXPECT_TRUE(result.exited_with(mode.status)) << result;
        expect_shown_safely(result.out, run_log_of(bmc_host), fields.values());
        if (mode.iso) expect_shown_spelled_out(result.out, {refusal});
    }
}

}  // namespace
}  // namespace kora_installer::e2e
