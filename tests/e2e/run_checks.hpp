// What the end-to-end tests ask of a finished run and the files it left: printed text and lines in
// order, files by name, and YAML and JSON-lines documents.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "simulated_host.hpp"

namespace kora_installer::e2e {

// Whether the run printed `text` on standard output.
bool has(const RunResult& result, const std::string& text);
// Each of `lines` is a whole line of standard output, in the order given (others may lie between).
void expect_lines_in_order(const RunResult& result, const std::vector<std::string>& lines);

// Every file under `dir` whose name begins with `prefix`.
std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir, const std::string& prefix);
// The document as a YAML 1.1 reader loads it, as JSON; null (and a test failure) when it does not load.
nlohmann::json load_yaml(const std::filesystem::path& path);
// One JSON document per non-empty line.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& path);

// The NIC image word writes the host's tool saw: "ignis -i IMAGE ww OFFSET VALUE".
std::vector<FakeCall> ignis_word_writes(const SimulatedHost& host);

}  // namespace kora_installer::e2e
