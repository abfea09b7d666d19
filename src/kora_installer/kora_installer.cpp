/*
 * Drives a run from the command line to the exit status. Modes do not return: they end by throwing
 * an exit request, which passes through run, where the lock is released, up to entrypoint, where
 * it becomes the status. Interrupts and unexpected errors take the same path, so clean-up that
 * must happen on each way out belongs in a catch block or a destructor, not after the call.
 */
#include "kora_installer/kora_installer.hpp"

#include <exception>
#include <string>

#include "kora_installer/bundle_family.hpp"
#include "kora_installer/cli.hpp"
#include "kora_installer/pldm_mode.hpp"
#include "kora_installer/redfish_mode.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/host_packages.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/output/host_info_report.hpp"
#include "kora_installer/utils/redfish/run_secrets.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer {
namespace {

using utils::infrastructure::print;

// The status of a run ended by Ctrl-C, SIGTERM or a hang-up, as a shell reports a run killed by SIGINT.
constexpr int kInterruptedStatus = 130;

// Start-up shared by every mode that runs under the lock, then the dispatch to exactly one mode.
[[noreturn]] void main_run(const cli::Args& args) {
    // Logging is set up before the log directory is asked for and printed.
    utils::infrastructure::setup_logging("VT_Upgrade.log");
    const std::string log_dir = utils::infrastructure::get_log_dir();
    utils::installation::print_services(cli::VERSION);
    print("\nLogs will be saved to " + log_dir + " directory\n");

    // The order sets the priority: the BMC mode wins over a PLDM package given with it. An empty
    // package path counts as none and falls through to the bundle family.
    if (args.bmc_mode) run_redfish_mode(args);
    if (args.pldm_bundle && !args.pldm_bundle->empty()) run_pldm_nic_mode(args);
    run_bundle_family(args);
}

// The host package report: read-only, so it runs without the lock and may run beside an install.
[[noreturn]] void run_show_kora_host_info(const cli::Args& args) {
    utils::infrastructure::setup_logging("VT_Upgrade.log");
    utils::installation::print_services(cli::VERSION);
    const auto host = utils::infrastructure::get_kora_host_packages();
    const int exit_code = utils::output::display_kora_host_info(host.package_manager, host.packages,
                                                                host.sources, host.host_info);
    utils::output::export_kora_host_info_to_yaml(host.package_manager, host.packages, host.sources,
                                                 host.host_info, args.export_yaml);
    // The status is held back until the YAML export has run, since nothing after this call is
    // reached.
    utils::core::request_exit(exit_code);
}

void run(int argc, char** argv) {
    const cli::Args args = cli::parse_args(argc, argv, utils::redfish::register_run_secrets);
    // Given together with a bundle, the flag does not select this report, and the run goes on
    // under the lock.
    if (args.show_kora_host_info && !args.image_bundle) run_show_kora_host_info(args);

    utils::installation::LockHandle lock = utils::installation::acquire_lock(PROCESS_LOCK_FILE);
    try {
        main_run(args);
    } catch (...) {
        utils::installation::release_lock(PROCESS_LOCK_FILE, lock);
        throw;
    }
}

}  // namespace

int entrypoint(int argc, char** argv) {
    // Inherited signal state is reset before the handler is installed; the other way round, the
    // reset could undo the new handler.
    utils::core::reset_inherited_signal_state();
    utils::core::install_interrupt_handler();
    try {
        run(argc, argv);
        return 0;
    } catch (const utils::core::ExitRequest& request) {
        return request.status;
    } catch (const utils::core::Interrupted&) {
        utils::infrastructure::print_stderr("\nInterrupted.");
        return kInterruptedStatus;
    } catch (const std::exception& error) {
        utils::infrastructure::print_stderr(std::string("Unexpected error: ") + error.what());
        return 1;
    } catch (...) {
        utils::infrastructure::print_stderr("Unexpected error");
        return 1;
    }
}

}  // namespace kora_installer
