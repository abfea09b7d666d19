/*
 * Normalises paths as text: the components are split, resolved on a stack and joined again behind
 * the leading separators. absolute_path() puts the current directory in front of a relative path
 * and then takes the same steps.
 */
#include "kora_installer/utils/core/paths.hpp"

#include <unistd.h>

#include <vector>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::core {
namespace {

std::size_t leading_separators(std::string_view path) {
    if (!path.starts_with('/')) return 0;
    return path.starts_with("//") && !path.starts_with("///") ? 2 : 1;
}

std::string current_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer was too small and is worth another try at twice the size. Other
        // failures give an empty string, which absolute_path() takes as having no directory.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const std::size_t initial = leading_separators(path);
    std::vector<std::string> kept;
    for (const std::string& part : split(path, "/")) {
        if (part.empty() || part == ".") continue;
        // Leading ".." components of a relative path pile up, so "a/../../b" gives "../b". Under a
        // root they are dropped, so "/../b" gives "/b".
        const bool climbs_out = initial == 0 && (kept.empty() || kept.back() == "..");
        if (part != ".." || climbs_out) {
            kept.push_back(part);
        } else if (!kept.empty()) {
            kept.pop_back();
        }
    }
    std::string result = std::string(initial, '/') + join(kept, "/");
    return result.empty() ? "." : result;
}

std::string absolute_path(std::string_view path) {
    if (path.starts_with('/')) return normalize_path(path);
    const std::string cwd = current_directory();
    if (cwd.empty()) return normalize_path(path);
    return normalize_path(cwd + "/" + std::string(path));
}

}  // namespace kora_installer::utils::core
