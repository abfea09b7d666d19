// A result document as a YAML 1.1 reader (Python's yaml module) reads it back, members in file order.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "kora_installer/utils/core/commands.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::output::testing {

// Fails the test (and gives null) when the reader is missing or cannot read the text.
inline nlohmann::ordered_json read_back_yaml(const std::string& yaml) {
    kora_installer::testing::TempDir dir;
    const auto path = dir.path() / "document.yaml";
    std::ofstream(path, std::ios::binary) << yaml;
    const auto result = core::run_command(
        "/usr/bin/python3 -c " +
        core::shell_quote("import yaml,json,sys; print(json.dumps(yaml.safe_load(sys.stdin)))") + " < " +
        core::shell_quote(path.string()));
    if (result.status != 0) {
        ADD_FAILURE() << "the YAML 1.1 reader (python3 with python3-yaml) failed: " << result.output;
        return nullptr;
    }
    return nlohmann::ordered_json::parse(result.output);
}

}  // namespace kora_installer::utils::output::testing
