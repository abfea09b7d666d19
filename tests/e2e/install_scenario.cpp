#include "install_scenario.hpp"
#include "shell_command.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;

// Feeds both the atf and uefi entries of the map and the maker's two version options, so these
// cannot drift apart; the information document lists neither.
constexpr const char* kAtfUefi = "4.11.0-50";
constexpr const char* kBundleInfo = R"({"Members": [
    {"Name": "VT3_NIC_FW", "Version": "32.43.1010"}, {"Name": "VT3_BMC_FW", "Version": "25.10-1"},
    {"Name": "VT3_CEC_FW", "Version": "00.02.0200"}, {"Name": "VT2_NIC_FW", "Version": "24.43.1010"}]})";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::map<std::string, SlotVersions> bundle_firmware(bool pending) {
    const auto slot = [&](const std::string& before, const std::string& version) {
        // For nic, pending gives {32.41.1000, 32.43.1010}, the old version with the new one
        // waiting; otherwise it gives {32.43.1010, nullopt}, with nothing left to activate.
        return pending ? SlotVersions{before, version} : SlotVersions{version, std::nullopt};
    };
    return {{"atf", slot("4.10.0-37", kAtfUefi)},
            {"uefi", slot("4.10.0-37", kAtfUefi)},
            {"nic", slot("32.41.1000", "32.43.1010")},
            {"bmc", slot("25.04-3", "25.10-1")},
            {"cec", slot("00.02.0151", "00.02.0200")}};
}

void lay_install_host(SimulatedHost& host) {
    host.write_file("/etc/tbus.conf", "FORCE_MODE 0\n");
    auto& systemctl = host.fake_tool("systemctl");
    systemctl.on_regex("^status ").prints("Active: active (running)\n");
    systemctl.on_regex("^restart ").exits(0);
    host.write_file("/usr/sbin/cvx-mkvtb", read_all(fs::path(KORA_SOURCE_DIR) / "tests/fakes/cvx-mkvtb"),
                    true);
    host.fake_tool_at("/usr/sbin/vtb-install");
}

CardSpec installable_vt3(int bus, int index, double ready_after) {
    CardSpec card = card_of(CardType::VT3, bus, index);
    card.install.ready_after = ready_after;
    card.install.firmware_after = bundle_firmware();
    return card;
}

std::string make_bundle(SimulatedHost& host, const std::string& host_path, bool with_versions) {
    // The maker's error stream is joined to its output, so a complaint reaches the caller in the
    // returned string.
    const std::string command =
        shell_quoted((fs::path(KORA_SOURCE_DIR) / "tests/fakes/make_test_bundle.py").string()) + " " +
        shell_quoted(host.path_of(host_path).string()) +
        (with_versions ? " --info " + shell_quoted(kBundleInfo) : std::string()) + " --uefi-version " +
        kAtfUefi + " --atf-version " + kAtfUefi + " 2>&1";
    return command_output(command);
}

}  // namespace kora_installer::e2e
