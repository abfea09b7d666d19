/*
 * Pins down how write_file_atomically replaces a file: it returns nullopt on success and an
 * errno-style message on failure. Each test works in a temporary directory of its own, so counting
 * the entries afterwards shows whether a temporary file was left behind. The symbolic link test
 * also compares each link's text before and after the write.
 */
#include "kora_installer/utils/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::core {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Counts direct entries only: the iterator skips "." and "..", does not descend, and counts a link
// as one entry even when it dangles.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "doc.yaml";
    std::ofstream(target) << "old content that is longer than the new one\n";
    // The explicit length 6 keeps the NUL and the "x" after it; built from the bare literal, the
    // string would end after "new\n". The old text is longer, so a write in place without
    // truncation would show its tail.
    EXPECT_EQ(write_file_atomically(target.string(), std::string("new\n\0x", 6)), std::nullopt);
    EXPECT_EQ(read_file(target), std::string("new\n\0x", 6));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, NewFileGetsThePermissionsOfAPlainCreate) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "doc.yaml";
    // The mask decides the expected mode: 0666 without 022 is 0644. It belongs to the whole
    // process, so it is put back before the first assertion can leave the test.
    const mode_t old_mask = ::umask(022);
    const auto error = write_file_atomically(target.string(), "x");
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
}

TEST(AtomicFile, FailuresNameTheTargetAndCleanUp) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing" / "doc.yaml";
    EXPECT_EQ(write_file_atomically(missing.string(), "x"),
              "[Errno 2] No such file or directory: '" + missing.string() + "'");

    // The rename fails after the temporary file was written: it must not stay behind.
    const fs::path occupied = dir.path() / "doc.yaml";
    fs::create_directory(occupied);
    const auto error = write_file_atomically(occupied.string(), "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("[Errno 21] Is a directory")) << *error;
    // The one entry is the occupying directory itself; the failed write into "missing" did not
    // create that parent either.
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_TRUE(fs::is_directory(occupied));
}

// Configuration-managed hosts keep files behind symbolic links: the file the link leads to gets the new
// text in its own directory, and the link stays a link.
TEST(AtomicFile, SymbolicLinkStaysAndTheFileItLeadsToIsReplaced) {
    testing::TempDir dir;
    const fs::path etc = dir.path() / "etc";
    const fs::path real = dir.path() / "real";
    fs::create_directories(etc);
    fs::create_directories(real);
    std::ofstream(real / "tbus.conf") << "old\n";
    // A relative link text counts from the link's own directory, not from the working directory,
    // so this one leads to etc/../real/tbus.conf.
    fs::create_symlink("../real/tbus.conf", etc / "tbus.conf");
    fs::create_symlink(etc / "tbus.conf", etc / "chain");
    fs::create_symlink("../real/new.conf", etc / "dangling");
    struct Case {
        const char* link;
        fs::path target;
    };
    const Case cases[] = {
        {"tbus.conf", real / "tbus.conf"},  // relative, into another directory
        {"chain", real / "tbus.conf"},      // absolute, to another link
        {"dangling", real / "new.conf"},    // the file it names is created
    };
    for (const Case& c : cases) {
        const fs::path link = etc / c.link;
        // Taken before the write, so that a link replaced by one with another text would be
        // noticed too.
        const fs::path link_text = fs::read_symlink(link);
        const std::string text = std::string("written through ") + c.link + "\n";
        EXPECT_EQ(write_file_atomically(link.string(), text), std::nullopt) << c.link;
        EXPECT_EQ(read_file(c.target), text) << c.link;
        ASSERT_TRUE(fs::is_symlink(link)) << c.link;
        EXPECT_EQ(fs::read_symlink(link), link_text) << c.link;
    }
    EXPECT_EQ(entries_in(etc), 3u) << "temporary file left beside the links";
    // tbus.conf, and new.conf, which the write through the dangling link created.
    EXPECT_EQ(entries_in(real), 2u) << "temporary file left beside the targets";

    // Each link names the other, so following them never reaches a file; the error names the link
    // the caller passed.
    fs::create_symlink("loop_b", etc / "loop_a");
    fs::create_symlink("loop_a", etc / "loop_b");
    EXPECT_EQ(write_file_atomically((etc / "loop_a").string(), "x"),
              "[Errno 40] Too many levels of symbolic links: '" + (etc / "loop_a").string() + "'");
    // The three earlier links plus the two of the loop.
    EXPECT_EQ(entries_in(etc), 5u);
}

}  // namespace
}  // namespace kora_installer::utils::core
