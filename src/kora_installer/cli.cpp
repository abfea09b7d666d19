/*
 * Turns the command line into a checked Args, or ends the run with the parser's or the check's
 * message. The words are parsed against the option table, the password is blanked in argv, the
 * values are copied into Args, and the callback sees them before the rules between options are
 * checked. Parser exits and usage errors share end_parse, so both are printed the same way.
 */
#include "kora_installer/cli.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kora_installer/cli/option_checks.hpp"
#include "kora_installer/cli/option_parser.hpp"
#include "kora_installer/cli/option_table.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::cli {
namespace {

namespace console = utils::infrastructure;

// Fields are looked up by string key, so a key here must match the one in the option table. An
// absent activate keeps the default of Args, and an absent bmc_user becomes "admin".
Args to_args(const ParsedOptions& parsed) {
    Args args;
    args.image_bundle = parsed.text("image_bundle");
    args.tbus = parsed.list("tbus");
    args.config_file = parsed.text("config_file");
    args.psid = parsed.text("psid");
    args.device = parsed.text("device");
    args.exclude = parsed.list("exclude");
    args.skip_restricted = parsed.flag("skip_restricted");
    args.show_target_fw = parsed.flag("show_target_fw");
    args.compare = parsed.flag("compare");
    args.show_running_fw = parsed.flag("show_running_fw");
    args.show_kora_info = parsed.flag("show_kora_info");
    args.show_kora_host_info = parsed.flag("show_kora_host_info");
    args.runtime = parsed.flag("runtime");
    args.deferred = parsed.flag("deferred");
    if (const auto activate = parsed.integer("activate")) args.activate = static_cast<int>(*activate);
    args.pldm_bundle = parsed.text("pldm_bundle");
    args.export_yaml = parsed.text("export_yaml");
    args.check_config_changes = parsed.flag("check_config_changes");
    args.dpu_bmc = parsed.list("dpu_bmc");
    args.bmc_user = parsed.text("bmc_user").value_or("admin");
    args.bmc_password = parsed.text("bmc_password");
    args.iso = parsed.text("iso");
    args.iso_cidata = parsed.text("iso_cidata");
    args.pldm_force = parsed.flag("pldm_force");
    args.no_boot_override = parsed.flag("no_boot_override");
    args.no_reset = parsed.flag("no_reset");
    return args;
}

// The password's bytes in the argument vector are what the process list shows; every value given for
// it, a replaced one included, is overwritten in place.
void blank_password(char** argv, const ParsedOptions& parsed) {
    const auto sources = parsed.sources.find("bmc_password");
    if (sources == parsed.sources.end()) return;
    for (const ValueSource& source : sources->second) {
        // Source words are counted without the program name, so word 0 is argv[1]; the offset
        // skips whatever stands before the value in that word. Overwriting strlen bytes keeps the
        // terminator and the length: a value of 6 characters becomes 6 asterisks.
        char* value = argv[source.word + 1] + source.offset;
        std::memset(value, '*', std::strlen(value));
    }
}

// Standard output gets its text unchanged, while the error text loses one final newline before
// printing; a text ending in two keeps one.
[[noreturn]] void end_parse(const ParserExit& exit) {
    if (!exit.out.empty()) console::write_stdout(exit.out);
    if (!exit.err.empty()) {
        std::string_view err = exit.err;
        if (err.ends_with('\n')) err.remove_suffix(1);
        console::print_stderr(err);
    }
    utils::core::request_exit(exit.status);
}

// The kind decides both the stream and the way out: only an error line goes through print and
// cleanup_and_exit. The exit after the switch covers a value outside the listed kinds, so the
// function cannot return.
[[noreturn]] void fail_check(const CheckFailure& failure) {
    switch (failure.kind) {
        case CheckFailureKind::kUsageError:
            end_parse(usage_error(option_table(), failure.message));
        case CheckFailureKind::kErrorLine:
            console::print(failure.message);
            utils::cleanup_and_exit(1);
        case CheckFailureKind::kStandaloneOption:
            console::print_stderr(failure.message);
            utils::core::request_exit(1);
    }
    utils::core::request_exit(1);
}

}  // namespace

Args parse_args(int argc, char** argv, const std::function<void(const Args&)>& on_parsed) {
    // With argc 3 the range is argv+1 to argv+3, two words. With argc 0 or 1 both ends are argv,
    // which gives an empty list without stepping past the array. The strings are copies, so
    // blanking argv later does not alter them.
    const std::vector<std::string> words(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    ParseOutcome outcome = parse_options(option_table(), words);
    if (const auto* exit = std::get_if<ParserExit>(&outcome)) end_parse(*exit);
    const auto& parsed = std::get<ParsedOptions>(outcome);
    blank_password(argv, parsed);
    Args args = to_args(parsed);
    // The callback may be empty. It runs before check_options, so it must not assume that the
    // options fit together, and it has already run when a failed check ends the program.
    if (on_parsed) on_parsed(args);
    const CheckResult result = check_options(args, words);
    if (result.failure) fail_check(*result.failure);
    // A warning does not stop the run; the arguments are still returned.
    if (result.warning) console::print(*result.warning);
    return args;
}

}  // namespace kora_installer::cli
