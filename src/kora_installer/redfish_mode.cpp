/*
 * Drives card BMCs over Redfish, either to list their running firmware or to stage a PLDM bundle
 * and install an ISO. Discovery comes first and splits the targets: those that answered go on to
 * the install steps, the others are kept as failed records. The records of each step gather in one
 * list, and the exit status is worked out from that list at the end. A RedfishError from any step
 * ends the run with status 1.
 */
#include "kora_installer/redfish_mode.hpp"

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish.hpp"

namespace kora_installer {
namespace {

using utils::infrastructure::print;
namespace redfish = utils::redfish;

// An option given as an empty string counts as not given. A true result also means the optional
// holds a value, which the later dereference of pldm_bundle relies on.
bool has_text(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// A missing or non-string status gives an empty string, which callers treat as a failure because
// it matches no accepted word.
std::string status_of(const cli::RedfishRecord& record) {
    const auto it = record.find("status");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void append(cli::RedfishRecords& to, const cli::RedfishRecords& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// One record that is neither success nor skipped makes the whole run end with 1; an empty list
// ends with 0.
[[noreturn]] void exit_by_results(const cli::RedfishRecords& results) {
    for (const auto& record : results) {
        const std::string status = status_of(record);
        if (status != "success" && status != "skipped") utils::core::request_exit(1);
    }
    utils::core::request_exit(0);
}

}  // namespace

void _abort_on_auth_failure(const cli::RedfishRecords& discovery_results) {
    std::vector<std::string> hosts;
    for (const auto& record : discovery_results) {
        const auto it = record.find("auth_failed");
        // The type is checked before get<bool>, which would throw on a JSON value of another type.
        if (it != record.end() && it->is_boolean() && it->get<bool>())
            hosts.push_back(record.value("dpu_bmc", std::string("N/A")));
    }
    if (hosts.empty()) return;
    print("\nERROR: authentication failed for " + utils::core::join(hosts, ", ") +
          ": invalid BMC username or password. Check --bmc-user / --bmc-password.");
    utils::core::request_exit(1);
}

void run_redfish_mode(const cli::Args& args) {
    utils::infrastructure::configure_redfish_logging();
    const bool do_iso = has_text(args.os_image) || has_text(args.remote_url);
    const bool do_pldm = has_text(args.pldm_bundle);
    cli::RedfishRecords results;
    try {
        // The inventory request wins over the install options: exit_by_results does not return, so
        // nothing is installed even if --iso or --pldm is given too.
        if (args.show_running_fw) {
            results = redfish::redfish_discover_orchestration(args);
            _abort_on_auth_failure(results);
            cli::print_redfish_running_fw(results);
            exit_by_results(results);
        }
        if (!do_iso && !do_pldm) {
            print(
                "\nERROR: nothing to do. Specify --iso and/or --pldm to install, or --show-running-fw to "
                "display "
                "BMC inventory.\n");
            // Status 2 marks a request with nothing to do, apart from the 1 used for failures.
            utils::core::request_exit(2);
        }
        std::string op_label = do_pldm && do_iso ? "PLDM staging + ISO install"
                               : do_pldm         ? "PLDM staging"
                                                 : "ISO install";

        std::optional<redfish::PldmTargetsInfo> pldm_targets_info;
        if (do_pldm) {
            // The bundle is read before any BMC is contacted, and the same targets are handed to
            // the staging step later.
            pldm_targets_info = redfish::read_pldm_targets(*args.pldm_bundle);
            cli::RedfishRecord targets = cli::RedfishRecord::object();
            for (const auto& [key, version] : pldm_targets_info->first) targets[key] = version;
            cli::print_redfish_pldm_targets(*args.pldm_bundle, targets, pldm_targets_info->second);
        }

        const cli::RedfishRecords discovery_results = redfish::redfish_discover_orchestration(args);
        // This must come before the split below, or a BMC that refused the login would only be
        // listed as unreachable while the others were installed.
        _abort_on_auth_failure(discovery_results);
        cli::RedfishRecords reachable;
        cli::RedfishRecords unreachable;
        for (const auto& record : discovery_results)
            (status_of(record) == "success" ? reachable : unreachable).push_back(record);
        // Failed targets enter the results before any install. With two cards, one failing
        // discovery and one installed well, the list holds one failure and the run ends with 1.
        append(results, unreachable);
        cli::print_redfish_failed_targets(unreachable);
        if (reachable.empty()) exit_by_results(results);

        cli::print_redfish_pre_table(reachable, op_label);
        cli::Args reachable_args = args;
        // The copy's target list is replaced, so the install steps work only on the BMCs that
        // answered discovery.
        reachable_args.dpu_bmc = std::vector<std::string>{};
        for (const auto& record : reachable)
            reachable_args.dpu_bmc->push_back(record.value("dpu_bmc", std::string()));

        if (do_pldm) {
            const auto pldm_results = redfish::redfish_pldm_orchestration(reachable_args, pldm_targets_info);
            cli::RedfishRecords summary = pldm_results;
            // Unreachable targets are added to the printed summary only; results already holds
            // them, so just the step's own records are appended there.
            append(summary, unreachable);
            cli::print_redfish_pldm_results(pldm_results, summary);
            append(results, pldm_results);
        }
        // With both options the ISO step follows the staging and takes the same reachable targets,
        // whatever status the staging records carry.
        if (do_iso) {
            const auto iso_results = redfish::redfish_iso_orchestration(reachable_args);
            cli::RedfishRecords summary = iso_results;
            append(summary, unreachable);
            cli::print_redfish_results(iso_results, "ISO install", summary);
            append(results, iso_results);
        }
        if (do_pldm)
            print(
                "\nNOTE: a staged PLDM bundle activates only after a full card power cycle (not ArmReset). "
                "Power-cycle the card after the OS install completes to activate the new firmware.");
    } catch (const redfish::RedfishError& error) {
        print(std::string("\nERROR: ") + error.what());
        utils::core::request_exit(1);
    }
    exit_by_results(results);
}

}  // namespace kora_installer
