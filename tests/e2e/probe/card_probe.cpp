// card_probe SUB-COMMAND [ARG...]: sets the run up as the program does (interrupt handling, run log
// directory and console tee), runs the sub-command and prints its result line. Exit status 0 after a
// result, 2 for an unknown sub-command, the requested status when the library ends the run, 1 when it
// throws.
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using utils::infrastructure::print;
using utils::infrastructure::print_stderr;

struct Registered {
    std::string summary;
    ProbeCommand command;
};

std::map<std::string, Registered, std::less<>>& registry() {
    static std::map<std::string, Registered, std::less<>> commands;
    return commands;
}

int usage() {
    std::string text = "usage: card_probe SUB-COMMAND [ARG...]\nsub-commands:";
    for (const auto& [name, registered] : registry()) text += "\n  " + name + "  " + registered.summary;
    print_stderr(text);
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 2) return usage();
    const auto found = registry().find(std::string_view(argv[1]));
    if (found == registry().end()) return usage();
    const std::vector<std::string> args(argv + 2, argv + argc);
    utils::core::install_interrupt_handler();
    utils::infrastructure::setup_logging("VT_Upgrade.log");
    const nlohmann::json result = found->second.command(args);
    print(std::string(kResultPrefix) + result.dump());
    return 0;
}

}  // namespace

bool register_probe_command(std::string_view name, std::string_view summary, ProbeCommand command) {
    registry().insert_or_assign(std::string(name), Registered{std::string(summary), command});
    return true;
}

}  // namespace kora_installer::e2e::probe

int main(int argc, char** argv) {
    using namespace kora_installer;
    try {
        return e2e::probe::run(argc, argv);
    } catch (const utils::core::ExitRequest& request) {
        return request.status;
    } catch (const std::exception& error) {
        utils::infrastructure::print_stderr(std::string("card_probe: ") + error.what());
        return 1;
    } catch (...) {
        utils::infrastructure::print_stderr("card_probe: unexpected error");
        return 1;
    }
}
