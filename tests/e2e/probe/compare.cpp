// compare [--install] [--runtime] KEY=VERSION...: every discovered card compared with the given target
// table, as the compare mode (or, with --install, the verification after an install, on the versions read
// back from the cards) judges it: per card its records and flags, the run's summary and the exit status.
#include <stdexcept>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using namespace utils::device;

nlohmann::json optional_json(const std::optional<std::string>& text) {
    // A default-built JSON value is null, so the key stays in the output and an absent text
    // differs from an empty one.
    return text ? nlohmann::json(*text) : nlohmann::json();
}

// Flattens one card's analysis: a record per component under its key, then the card-wide flags
// exactly as the analysis set them. Nothing is judged again here, so a wrong flag in the output
// comes from the analysis itself.
nlohmann::json result_json(const DeviceComparisonResult& result) {
    nlohmann::ordered_json components = nlohmann::ordered_json::object();
    for (const auto& [key, record] : result.components) {
        components[key] = {{"target", record.target},
                           {"running", record.running},
                           {"pending", optional_json(record.pending)},
                           {"state", value(record.state)},
                           {"fetch_error", optional_json(record.fetch_error)}};
    }
    return {{"address", result.device->vt_pci_address()},
            {"components", components},
            {"all_match", result.all_match},
            {"has_mismatch", result.has_mismatch},
            {"has_unavailable", result.has_unavailable},
            {"has_pending", result.has_pending},
            {"pending_ready", result.pending_ready}};
}

// Reads all arguments before discovery, so that every card is judged with the same options and
// targets, whatever their order on the command line.
nlohmann::json compare(const std::vector<std::string>& args) {
    AnalysisOptions options{.compare_mode = true};
    utils::firmware::TargetVersions targets;
    for (const std::string& arg : args) {
        if (arg == "--install") {
            // Replaces the whole option set, which puts compare_mode back to its default.
            // runtime_mode is carried over by hand; without that, "--runtime --install" would lose
            // the flag while "--install --runtime" kept it.
            options = {.install_mode = true, .runtime_mode = options.runtime_mode};
        } else if (arg == "--runtime") {
            options.runtime_mode = true;
        } else if (const auto equals = arg.find('='); equals != std::string::npos) {
            // The split is at the first '=', so "A=1=2" sets key "A" to "1=2".
            targets.set(arg.substr(0, equals), arg.substr(equals + 1));
        } else {
            throw std::invalid_argument("compare [--install] [--runtime] KEY=VERSION...");
        }
    }
    DeviceComparisonResults results;
    for (const VTDevicePtr& card : utils::get_vt_devices_in_parallel()) {
        // The read-back must come before the analysis of the same card, or the analysis would
        // judge versions from before the refresh.
        if (options.install_mode) card->_update_post_installation_fw_versions();
        results.push_back(analyze_device_versions(card, targets, options));
    }
    // The per-card output is built only after the loop because the summary and the exit code need
    // the complete result list as well. With no cards, the array is empty and both are still
    // computed, from an empty list.
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& result : results) cards.push_back(result_json(result));
    return {{"cards", cards},
            {"summary", build_comparison_summary(results, true).dump()},
            {"exit_code", determine_exit_code(results)}};
}

[[maybe_unused]] const bool registered =
    register_probe_command("compare", "every card compared with the given targets", compare);

}  // namespace
}  // namespace kora_installer::e2e::probe
