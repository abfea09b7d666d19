// The mock BMC's journal (journal.jsonl in its state folder): every request and every pull of an image,
// one JSON record a line, in the order the mock saw them.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::testing {

inline std::vector<nlohmann::json> read_mock_journal(const std::filesystem::path& journal_file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(journal_file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

// The requests alone, optionally only those of one method and path (the query counts as part of it).
inline std::vector<nlohmann::json> mock_requests(std::vector<nlohmann::json> journal,
                                                 std::string_view method = {}, std::string_view path = {}) {
    std::vector<nlohmann::json> out;
    for (auto& record : journal) {
        if (record.value("kind", "") != "request") continue;
        if (!method.empty() && record.value("method", "") != method) continue;
        if (!path.empty() && record.value("path", "") != path) continue;
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace kora_installer::testing
