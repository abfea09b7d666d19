/*
 * Pins path cleaning as pure text work on paths that need not exist, and the anchoring of relative
 * paths at the process's current directory.
 */
#include "kora_installer/utils/core/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kora_installer::utils::core {
namespace {

TEST(NormalizePath, DropsDotsAndRepeatedSeparatorsLexically) {
    // Exactly two leading slashes are kept, while three collapse to one. A ".." at the root is
    // dropped, but in a relative path it survives once nothing is left to cancel, so "a/../.."
    // gives "..".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "//"},
        {"///x", "/x"},
        {"//x/y", "//x/y"},
        {"/a/./b//c/", "/a/b/c"},
        {"/a/b/../../..", "/"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/b/../c", "a/c"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_path(path), normal) << path;
}

TEST(AbsolutePath, JoinsRelativePathsToTheCurrentDirectory) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(absolute_path("x/../y.iso"), cwd + "/y.iso");
    EXPECT_EQ(absolute_path("/etc/../srv/a"), "/srv/a");
}

}  // namespace
}  // namespace kora_installer::utils::core
