// Whether a requested way of installing can work on this host, decided before any install starts.
#include <sys/utsname.h>

#include <optional>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

using infrastructure::print;

// Both overrides are empty outside tests, and the two helpers below then fall back to uname and
// the built-in tool path.
std::optional<std::string> g_machine_for_tests;
std::optional<std::string> g_vtb_install_path_for_tests;

constexpr int kHelpTimeout = 10;
constexpr int kWhichTimeout = 5;

// Begins in the middle of a sentence: the caller's message ends with the machine name, and "
// hosts." completes it.
constexpr std::string_view kQemuAdvice =
    " hosts.\nTo install qemu-aarch64-static, use the following command, or install it via your Linux "
    "distribution's package manager if available:\ndocker run --rm --entrypoint tar "
    "multiarch/qemu-user-static "
    "-C /usr/bin -cf- . | sudo tar -C /usr/bin -xf-\n\nAlternatively, install via package manager:\n"
    "  Ubuntu/Debian: apt-get install qemu-user-static\n  RHEL/CentOS: yum install qemu-user-static\n"
    "For more information please refer to official documentation\n";

std::string machine_type() {
    if (g_machine_for_tests) return *g_machine_for_tests;
    struct utsname name {};
    // A failed uname gives an empty name, which matches neither ARM spelling below, so the qemu
    // check still runs.
    return ::uname(&name) == 0 ? name.machine : "";
}

std::string vtb_install_path() {
    return g_vtb_install_path_for_tests.value_or(std::string(core::VTB_INSTALL_PATH));
}

}  // namespace

void set_machine_type_for_tests(std::optional<std::string> machine) {
    g_machine_for_tests = std::move(machine);
}

void set_vtb_install_path_for_tests(std::optional<std::string> path) {
    g_vtb_install_path_for_tests = std::move(path);
}

// Returns true with an empty list when every flag was found, otherwise false with the flags that
// are missing. When the help call fails, all requested flags come back as unsupported, so a caller
// refuses the mode instead of trying it blindly.
std::pair<bool, std::vector<std::string>> check_vtb_install_supports_flags(
    const std::vector<std::string>& flags_to_check) {
    // The path becomes part of a command line, so it is quoted to stay one word.
    const auto help = core::run_command(core::shell_quote(vtb_install_path()) + " --help", kHelpTimeout);
    if (help.status != 0) {
        print("WARNING: Failed to get vtb-install help output. Assuming flags are not supported.");
        return {false, flags_to_check};
    }
    std::vector<std::string> unsupported;
    // A flag counts as supported when its text occurs in the help output, and the missing ones
    // keep the order in which they were asked for.
    for (const auto& flag : flags_to_check)
        if (!core::contains(help.output, flag)) unsupported.push_back(flag);
    return {unsupported.empty(), unsupported};
}

// Runs its checks in order and stops at the first failure, after printing what the user has to
// change. The bundle argument comes first because it needs no child process; the tool's help and
// the search for qemu each start one.
bool validate_advanced_mode_prerequisites(const cli::Args& args) {
    // Runtime wins when both options are set, so only that flag is then checked. With neither set
    // there is nothing to check and no command is run.
    const std::string mode = args.runtime ? "runtime" : args.deferred ? "deferred" : "";
    if (mode.empty()) return true;
    if (!args.image_bundle || args.image_bundle->empty()) {
        // Capitalises the first letter for the start of the message: "deferred" becomes
        // "Deferred".
        const std::string title = core::to_upper_ascii(mode.substr(0, 1)) + mode.substr(1);
        print("\nERROR: " + title +
              " upgrade mode requires an image bundle.\nPlease provide --image-bundle <path> "
              "when using --" +
              mode + ".\n");
        return false;
    }
    const auto [supported, unsupported] = check_vtb_install_supports_flags({"--" + mode});
    if (!supported) {
        print("\nERROR: The installed version of vtb-install does not support: " +
              core::join(unsupported, ", ") +
              "\nPlease upgrade to a newer version of tbus that includes support for these flags.\n");
        return false;
    }
    const std::string machine = machine_type();
    if (machine == "aarch64" || machine == "arm64") {
        print("INFO: Running on " + machine +
              " host - qemu-aarch64-static not required for native execution");
        return true;
    }
    // A status other than 0 means that which did not find the emulator on the PATH.
    if (core::run_command("which qemu-aarch64-static", kWhichTimeout).status != 0) {
        print("\nERROR: qemu-aarch64-static is required for " + mode + " upgrade operations on " + machine +
              std::string(kQemuAdvice));
        return false;
    }
    return true;
}

}  // namespace kora_installer::utils::installation
