// Fails the suite when the real host's files that the program would touch changed while it ran: every run
// is meant to stay inside its simulated host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace kora_installer::e2e {
namespace {
namespace fs = std::filesystem;

// Folds content and modification time into one string, so a file rewritten with the same bytes
// still counts as changed. Absence has a text of its own, which makes creation and removal show up
// too.
std::string describe_file(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is described as not a regular file.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return "absent";
    if (!fs::is_regular_file(status)) return "present, not a regular file";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto modified = fs::last_write_time(path, error).time_since_epoch().count();
    return "content '" + text.str() + "' modified at " + std::to_string(modified);
}

std::string describe_entries(const fs::path& dir, const std::string& prefix) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return "absent";
    // The set sorts the names, as directory order is unspecified and could differ between two
    // snapshots: tbus1 read before tbus0 still gives "entries: tbus0 tbus1".
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.insert(name);
    }
    std::string text = "entries:";
    for (const auto& name : names) text += " " + name;
    return text;
}

using Snapshot = std::map<std::string, std::string>;

Snapshot take_snapshot() {
    return {
        {"/tmp/upgrade_vt.lock", describe_file("/tmp/upgrade_vt.lock")},
        {"/var/log/kora_installer_logs", describe_entries("/var/log/kora_installer_logs", "")},
        {"/etc/tbus.conf", describe_file("/etc/tbus.conf")},
        {"/dev/tbus*", describe_entries("/dev", "tbus")},
        {"/dev/pdt", describe_entries("/dev/pdt", "")},
        {"/usr/sbin/vtb-install", describe_file("/usr/sbin/vtb-install")},
    };
}

// GoogleTest calls SetUp before the first test and TearDown after the last, so the comparison
// spans the whole run.
class RealHostUntouched : public ::testing::Environment {
  public:
    void SetUp() override { before_ = take_snapshot(); }
    void TearDown() override {
        const Snapshot after = take_snapshot();
        // at() finds every key, since both snapshots come from take_snapshot with its fixed keys.
        for (const auto& [what, state] : before_) {
            EXPECT_EQ(after.at(what), state) << "the real host's " << what << " changed during the tests";
        }
    }

  private:
    Snapshot before_;
};

// Registration happens while globals are initialised, before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new RealHostUntouched);

}  // namespace
}  // namespace kora_installer::e2e
