// gate [OPTION...]: discovery, then the card gate in the order the bundle modes apply it, with options
// named like the program's: --opn OPN (the bundle's part number), --psid, --device, --exclude (repeated),
// --tbus (repeated), --skip-restricted, --compare, --runtime, --deferred, --activation-only, --pldm PATH,
// --show-kora-info, --show-running-fw; --pause SECONDS shortens the boot-channel service's pauses.
// The result names the step that left no card (null when the gate let cards through), the selected cards
// with their boot channels, and the cards the boot-channel check skipped.
#include <stdexcept>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/system_operations.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using utils::device::FilterResult;
using utils::device::VTDeviceList;

// The part number sits beside the program's arguments because the gate passes it to its own
// filter. When it is unset, the OPN step is skipped.
struct GateOptions {
    cli::Args args;
    std::optional<std::string> opn;
};

GateOptions parse(const std::vector<std::string>& words) {
    GateOptions options;
    cli::Args& args = options.args;
    // Takes the index by reference and moves it onto the value, so the loop's own increment then
    // lands on the next option. In "--psid P1 --runtime" the call at 0 returns word 1 and the loop
    // goes on at 2. The next word is taken as it is, even when it looks like an option.
    const auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= words.size()) throw std::invalid_argument(words[i] + " needs a value");
        return words[++i];
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--opn") {
            options.opn = value(i);
        } else if (word == "--psid") {
            args.psid = value(i);
        } else if (word == "--device") {
            args.device = value(i);
        } else if (word == "--exclude") {
            // The list is created at its first use, so an option that was not given stays an unset
            // optional, which is distinct from an empty list; later uses append.
            if (!args.exclude) args.exclude.emplace();
            args.exclude->push_back(value(i));
        } else if (word == "--tbus") {
            if (!args.tbus) args.tbus.emplace();
            args.tbus->push_back(value(i));
        } else if (word == "--pldm") {
            args.pldm_bundle = value(i);
        } else if (word == "--pause") {
            const double seconds = std::stod(value(i));
            // Swaps the pause function itself: the length the service asks for is ignored and each
            // pause lasts the given seconds. The number is captured by value because the function
            // is kept after parse has returned. The sleep still ends early on an interrupt.
            utils::infrastructure::set_restart_pause_for_tests(
                [seconds](double) { utils::core::sleep_unless_interrupted(seconds); });
        } else if (word == "--skip-restricted") {
            args.skip_restricted = true;
        } else if (word == "--compare") {
            args.compare = true;
        } else if (word == "--runtime") {
            args.runtime = true;
        } else if (word == "--deferred") {
            args.deferred = true;
        } else if (word == "--activation-only") {
            args.activation_only_mode = true;
        } else if (word == "--show-kora-info") {
            args.show_kora_info = true;
        } else if (word == "--show-running-fw") {
            args.show_running_fw = true;
        } else {
            throw std::invalid_argument("unknown gate option " + word);
        }
    }
    return options;
}

nlohmann::json cards_json(const VTDeviceList& devices) {
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& device : devices) {
        const auto& channel = device->tbus_device();
        cards.push_back({{"address", device->vt_pci_address()},
                         {"tbus", channel ? nlohmann::json(*channel) : nlohmann::json(nullptr)}});
    }
    return cards;
}

// Narrows one running selection: each filter gets what the previous one left, and the first step
// that leaves nothing names the stop and ends the gate. The order matters, since it decides both
// which step is reported and which cards later checks see.
nlohmann::json gate(const std::vector<std::string>& words) {
    const GateOptions options = parse(words);
    const cli::Args& args = options.args;
    VTDeviceList devices = utils::get_vt_devices_in_parallel();
    VTDeviceList skipped;
    // Captures the lists by reference, so it reports them as they are at the moment of the call.
    // When a step is named, the selection is printed as empty whatever that step left behind, but
    // skipped cards are still listed.
    const auto result = [&](const char* stopped_at) {
        return nlohmann::json{
            {"stopped_at", stopped_at ? nlohmann::json(stopped_at) : nlohmann::json(nullptr)},
            {"selected", cards_json(stopped_at ? VTDeviceList{} : devices)},
            {"skipped", cards_json(skipped)}};
    };
    // Stores the filtered list before handing back the flag, so the next step works on the
    // narrowed selection.
    const auto step = [&](const FilterResult& filtered) {
        devices = filtered.devices;
        return filtered.has_remaining_devices;
    };

    if (!step(utils::filter_sd_duplicate_devices(devices))) return result("splitcard");
    // The && tests the option first, so without a part number the filter does not run and cannot
    // be named as the stop. The PSID and device steps work the same way.
    if (options.opn && !step(utils::filter_devices_by_opn(devices, *options.opn))) return result("opn");
    // The one exclude list is applied twice: here against PDT paths, and again against boot
    // channels once the channel check has run.
    if (!step(utils::filter_excluded_devices_by_pdt_path(devices, args.exclude)))
        return result("exclude_pdt");
    if (args.psid && !step(utils::filter_devices_by_psid(devices, *args.psid))) return result("psid");
    // This check returns more than a FilterResult, so it bypasses step. Both lists are stored
    // before ok is tested; otherwise a stop at "tbus" would lose the skipped cards from the
    // result.
    const auto channels = utils::check_vt_tbus_devices(devices, args.tbus, args.skip_restricted);
    devices = channels.devices;
    skipped = channels.skipped;
    if (!channels.ok) return result("tbus");
    if (!step(utils::filter_excluded_devices_by_tbus(devices, args.exclude))) return result("exclude_tbus");
    if (args.device && !step(utils::filter_devices_by_device(devices, args.device))) return result("device");
    // Receives the complete arguments, so the mode flags set in parse can affect which cards pass.
    if (!step(utils::device::DeviceValidator::validate_and_filter_devices_for_operation(args, devices)))
        return result("compatibility");
    if (!step(utils::check_vt_devices_prerequisites(devices))) return result("prerequisites");
    // This check returns a bare list without a flag, so emptiness is what marks the stop.
    devices = utils::verify_device_fw_state(devices, args.activation_only_mode);
    if (devices.empty()) return result("firmware_state");
    return result(nullptr);
}

[[maybe_unused]] const bool registered =
    register_probe_command("gate", "discovery and the card gate, printing the selected cards", gate);

}  // namespace
}  // namespace kora_installer::e2e::probe
