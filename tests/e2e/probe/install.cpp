// install BUNDLE [--runtime] [--deferred] [--activate N] [--timing NAME=SECONDS]...
// [--blocking-misc-reads] [--unkillable-tools] [KEY=VERSION]...: the install road until the driver runs it:
// discovery, each card's boot channel taken from the channel map, the parallel install pipeline, the
// 3-port-switch scan of every card, the verification against the given targets and the composed exit status.
// The verification's reports are recorded in the result (the report modules are not wired here), with the
// pipeline's wall time and the processor time the program itself spent in it. --blocking-misc-reads opens the
// boot channels without O_NONBLOCK (a stalled channel then blocks the read itself); --unkillable-tools drops
// every signal to the install tools, as a tool stuck in the kernel would. A timing shortens one wait of the
// run (tool_timeout, ready_check_interval, monitor_timeout, retry_watch_timeout, deadline_margin, ...).
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/device/switch_fault_scan.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/installation_orchestrator.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using namespace utils::device;
using utils::installation::InstallTimings;

// Maps the name to a pointer to member, so one assignment serves all fields. "monitor_poll=0.2"
// has its '=' at 12, which gives the name from the first 12 characters and the value from 13. A
// new wait needs an entry in this table before it can be set.
void set_timing(InstallTimings& timings, const std::string& assignment) {
    const auto equals = assignment.find('=');
    const std::map<std::string, double InstallTimings::*> fields{
        {"tool_timeout", &InstallTimings::tool_timeout},
        {"ready_check_interval", &InstallTimings::ready_check_interval},
        {"stop_grace", &InstallTimings::stop_grace},
        {"kill_wait", &InstallTimings::kill_wait},
        {"stopped_output_limit", &InstallTimings::stopped_output_limit},
        {"misc_read_limit", &InstallTimings::misc_read_limit},
        {"monitor_timeout", &InstallTimings::monitor_timeout},
        {"monitor_poll", &InstallTimings::monitor_poll},
        {"retry_watch_timeout", &InstallTimings::retry_watch_timeout},
        {"pause_before_rebind", &InstallTimings::pause_before_rebind},
        {"pause_after_ready_in_log", &InstallTimings::pause_after_ready_in_log},
        {"supervision_interval", &InstallTimings::supervision_interval},
        {"deadline_margin", &InstallTimings::deadline_margin},
    };
    const auto field = fields.find(assignment.substr(0, equals));
    // Both tests are needed: without '=', substr(0, npos) is the whole text, so a bare
    // "monitor_poll" would still be found as a field. They must also come before field is
    // dereferenced.
    if (equals == std::string::npos || field == fields.end())
        throw std::invalid_argument("unknown timing " + assignment);
    timings.*(field->second) = std::stod(assignment.substr(equals + 1));
}

// The program's own processor time, every thread's, without the tools it ran.
double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

nlohmann::json addresses(const VTDeviceList& cards) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& card : cards) list.push_back(card->vt_pci_address());
    return list;
}

// Runs in a fixed order: settings and targets first, then discovery and channel assignment, the
// pipeline, the switch scan, the verification and last the composed status. The overrides are
// process-wide, so they have to be in place before the pipeline starts.
nlohmann::json install(const std::vector<std::string>& args) {
    if (args.empty()) throw std::invalid_argument("install BUNDLE [options] [KEY=VERSION]...");
    bool runtime = false, deferred = false;
    std::optional<int> activate;
    InstallTimings timings;
    // The verification call below takes no targets; they go into this shared table, so it is
    // emptied first to leave just the ones named in the arguments.
    utils::firmware::clear_target_fw_versions();
    // Starts at 1 because args[0] is the bundle, which is handed to the pipeline unchanged.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--runtime") {
            runtime = true;
        } else if (args[i] == "--deferred") {
            deferred = true;
        } else if (args[i] == "--activate") {
            // at() throws when the value is missing, so a trailing "--activate" ends the run
            // before any install. Without the option, activate stays unset, which the pipeline can
            // tell apart from 0.
            activate = std::stoi(args.at(++i));
        } else if (args[i] == "--blocking-misc-reads") {
            utils::installation::set_misc_reads_blocking_for_tests(true);
        } else if (args[i] == "--unkillable-tools") {
            // Returns 0, which is what kill returns on success, without sending anything: the
            // caller sees a delivered signal while the tool runs on.
            utils::installation::set_tool_group_signal_for_tests([](pid_t, int) { return 0; });
        } else if (args[i] == "--timing") {
            set_timing(timings, args.at(++i));
        } else if (const auto equals = args[i].find('='); equals != std::string::npos) {
            utils::firmware::TARGET_FW_VERSIONS.set(args[i].substr(0, equals), args[i].substr(equals + 1));
        } else {
            throw std::invalid_argument("unknown argument " + args[i]);
        }
    }
    // Handed over once, after all arguments are read, so several --timing options add up and waits
    // not named keep their InstallTimings defaults.
    utils::installation::set_install_timings_for_tests(timings);

    // The channel map is read once and used for every card in the loop below.
    const auto channels = utils::get_tbus_devices();
    VTDeviceList cards;
    for (const auto& card : utils::get_vt_devices_in_parallel()) {
        // A card without a channel PCI address, or whose address gives no channel in the map, is
        // left out. Everything after this loop can therefore count on a boot channel, and such
        // cards do not appear in the result at all.
        if (!card->tbus_pci_address()) continue;
        card->set_tbus_device(find_tbus_device(channels, *card->tbus_pci_address()));
        if (card->tbus_device()) cards.push_back(card);
    }
    nlohmann::json reports = nlohmann::json::array();
    // The hooks write into reports by reference, in the order the verification calls them, so the
    // array also shows which reports were made and in what sequence. reports must outlive the
    // verification call, which it does as a local of this function.
    utils::installation::VerificationReports hooks{
        .display_results =
            [&](const DeviceComparisonResults& results) {
                reports.push_back({{"report", "results"}, {"cards", results.size()}});
            },
        .display_summary =
            [&](const DeviceComparisonResults& results, const VTDeviceList& failed) {
                reports.push_back(
                    {{"report", "summary"}, {"cards", results.size()}, {"failed", addresses(failed)}});
            },
        .reset_advice =
            [&](const DeviceComparisonResults&, const VTDeviceList& all) {
                reports.push_back({{"report", "advice"}, {"cards", all.size()}});
            },
        .export_results =
            [&](const DeviceComparisonResults& results, const VTDeviceList& failed,
                const std::optional<std::string>&) {
                // Gives address, then component key, then state, so the judgement on each
                // component can be checked without the version texts.
                nlohmann::json states = nlohmann::json::object();
                for (const auto& result : results) {
                    nlohmann::json card = nlohmann::json::object();
                    for (const auto& [key, record] : result.components) card[key] = value(record.state);
                    states[result.device->vt_pci_address()] = card;
                }
                reports.push_back({{"report", "export"}, {"states", states}, {"failed", addresses(failed)}});
            },
    };
    // Only an interrupt is handled here. Other exceptions pass on to main, which turns them into
    // an exit status, and no result line is printed.
    try {
        // Wall clock and processor time are both read around the pipeline alone, leaving out
        // discovery, scan and verification. A run of 40 s that used 2 s of processor time was
        // mostly waiting; with several threads busy, processor time can exceed wall time.
        const auto start = std::chrono::steady_clock::now();
        const double cpu_before = own_cpu_seconds();
        const auto [all_ready, ready] =
            utils::installation::install_bundle_orchestration(cards, args[0], deferred, activate, runtime);
        const double pipeline_cpu_seconds = own_cpu_seconds() - cpu_before;
        const double pipeline_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Goes over every card, ready or not, once the pipeline has ended. It has to come before
        // the faulty list and the composed exit status, as both are taken from the cards
        // afterwards.
        for (const auto& card : cards) check_3p_switch_hw_fault_from_logs(*card);
        // If no card became ready, the status is 1 and the verification is skipped, so reports
        // stays empty. If at least one did, the verification covers all cards, including those
        // that did not become ready.
        const int exit_code = ready.empty() ? 1
                                            : utils::installation::verify_post_installation_versions(
                                                  cards, std::nullopt, runtime, deferred, hooks);
        nlohmann::json faulty = nlohmann::json::array();
        for (const auto& card : cards)
            if (card->hw_3p_switch_faulty()) faulty.push_back(card->vt_pci_address());
        // Gives the verification's status and the composed one side by side, so a difference
        // between them shows what the composing step changed.
        return {{"cards", addresses(cards)},
                {"all_ready", all_ready},
                {"ready", addresses(ready)},
                {"faulty", faulty},
                {"reports", reports},
                {"exit_code", exit_code},
                {"pipeline_seconds", pipeline_seconds},
                {"pipeline_cpu_seconds", pipeline_cpu_seconds},
                {"final_exit_code", compose_install_3ps_exit_code(exit_code, cards)}};
    } catch (const utils::core::Interrupted&) {
        utils::infrastructure::print("card_probe: install interrupted");
        // Leaves by way of an ExitRequest that main turns into the process status, so no result
        // line is printed. 130 is the usual shell status for an interrupt, 128 plus signal 2.
        utils::core::request_exit(130);
    }
}

// The initialiser runs before main and its side effect is the registration; the bool exists just
// to give the call a place at namespace scope.
[[maybe_unused]] const bool registered =
    register_probe_command("install", "discovery, the install pipeline and the verification", install);

}  // namespace
}  // namespace kora_installer::e2e::probe
