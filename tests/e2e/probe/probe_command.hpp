// The sub-commands of card_probe, a test-only program that runs library code inside a simulated host where
// the program itself has no command line for it yet. A sub-command lives in a file of its own in this
// directory and registers itself:
//
//     namespace {
//     nlohmann::json discover(const std::vector<std::string>& args) { ... return result; }
//     [[maybe_unused]] const bool registered = register_probe_command("discover", "prints the discovered
//     cards", discover);
//     }
//
// Its result is printed as the last line of standard output, "card-probe-result: " + compact JSON, after
// whatever the library printed on the way.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::e2e::probe {

inline constexpr std::string_view kResultPrefix = "card-probe-result: ";

using ProbeCommand = nlohmann::json (*)(const std::vector<std::string>& args);

// Always true, so that it can initialise a namespace-scope constant.
bool register_probe_command(std::string_view name, std::string_view summary, ProbeCommand command);

}  // namespace kora_installer::e2e::probe
