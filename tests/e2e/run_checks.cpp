/*
 * Checks a run's captured output and the files it left. Text helpers search standard output alone,
 * file helpers read from the path given, and the last one filters the simulated host's recorded
 * tool calls.
 */
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell_command.hpp"

namespace kora_installer::e2e {

namespace fs = std::filesystem;

bool has(const RunResult& result, const std::string& text) {
    return result.out.find(text) != std::string::npos;
}

void expect_lines_in_order(const RunResult& result, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    // The added newline lets the first line match as a whole line too.
    const std::string text = "\n" + result.out;
    for (const auto& line : lines) {
        const auto found = text.find("\n" + line + "\n", from);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << result;
        // Steps past the opening newline only, as the closing one opens the next match: in
        // "\na\nb\n", a matches at 0 and b at 2.
        from = found + 1;
    }
}

std::vector<fs::path> files_named(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> found;
    // Iteration order is unspecified, and a missing directory throws.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
}

nlohmann::json load_yaml(const fs::path& path) {
    // Standard error is merged in so that a Python failure breaks the parse and its text reaches
    // the test message.
    const std::string json = command_output(
        "python3 -c 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), "
        "default=str))' " +
        shell_quoted(path.string()) + " 2>&1");
    try {
        return nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception&) {
        ADD_FAILURE() << path << " does not load: " << json;
        return nullptr;
    }
}

std::vector<nlohmann::json> json_lines(const fs::path& path) {
    std::vector<nlohmann::json> lines;
    // A file that cannot be opened gives an empty list, while a malformed line throws.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::vector<FakeCall> ignis_word_writes(const SimulatedHost& host) {
    std::vector<FakeCall> writes;
    for (const FakeCall& call : host.calls_of("ignis"))
        if (call.argv.size() == 5 && call.argv[0] == "-i" && call.argv[2] == "ww") writes.push_back(call);
    return writes;
}

}  // namespace kora_installer::e2e
