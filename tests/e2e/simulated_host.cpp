/*
 * Keeps a host directory on disk, fills it with files and fake tools, and runs commands inside it
 * through an entry script. The fakes' rules are gathered in memory as JSON and written to
 * scenario.json just before a run starts, so rules added later count from the next scenario
 * written. Each run takes a fresh number and its own folder under runs/, from which its outcome is
 * read back. Paths seen inside the host go through one table, which tells the layers a run has for
 * itself from those that all runs share.
 */
#include "simulated_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "card_host.hpp"
#include "child_process.hpp"

namespace kora_installer::e2e {
namespace fs = std::filesystem;
namespace {

struct Mapping {
    std::string_view inside;
    std::string_view layer;
    bool per_run;  // an overlay whose upper layer each run copies
};

// No entry lies inside another, so at most one matches a path and their order does not matter.
constexpr std::array<Mapping, 7> kMappings{{
    {"/etc", "etc", true},
    {"/dev", "dev", true},
    {"/usr/sbin", "usr_sbin", true},
    {"/usr/share", "usr_share", true},
    {"/tmp", "tmp", false},
    {"/var/log", "var_log", false},
    {"/sys/bus/pci", "sys_bus_pci", false},
}};

// The one copy of the fake in bin/; the tools' names are symlinks to it.
constexpr std::string_view kFakeProgram = ".fake_tool.py";

struct Located {
    const Mapping* mapping;
    fs::path rest;
};

// Works on the text of the path alone, so the file need not exist. "/etc/a/../hosts" becomes
// "/etc/hosts" and gives the "etc" mapping with the rest "hosts". "/etcetera" is "../etcetera"
// relative to "/etc", so a shared prefix of letters is no match. The folder itself gives ".",
// which is turned into an empty rest.
Located locate(const std::string& host_path) {
    const fs::path path = fs::path(host_path).lexically_normal();
    if (!path.is_absolute()) throw std::invalid_argument("not an absolute host path: " + host_path);
    for (const auto& mapping : kMappings) {
        const fs::path rest = path.lexically_relative(mapping.inside);
        if (!rest.empty() && *rest.begin() != "..") return {&mapping, rest == "." ? fs::path() : rest};
    }
    throw std::invalid_argument("the simulated host has no such place: " + host_path);
}

// An empty file gives an empty string, while a missing path or a directory gives nullopt; callers
// rely on the difference.
std::optional<std::string> read_regular_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed by hand because the destructor would swallow a write error. A file that could not be
    // opened is caught here too, as the stream is already in a failed state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The process id keeps test processes running side by side apart, and the counter keeps apart
// several hosts of one test. A parameterized test "All/Suite.Works/0" in process 1234 gives
// "All_Suite.Works_0-1234-1" for the first host, since the slashes would otherwise make
// subfolders.
std::string test_dir_name() {
    static std::atomic<int> count = 0;
    std::string name = "host";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name = fmt::format("{}.{}", info->test_suite_name(), info->name());
    }
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.'; }, '_');
    return fmt::format("{}-{}-{}", name, ::getpid(), ++count);
}

const fs::path& enter_script() {
    static const fs::path script = fs::path(KORA_SOURCE_DIR) / "tests/e2e/sim/enter_host.sh";
    return script;
}

}  // namespace

FakeRule& FakeRule::prints(const std::string& stdout_text) {
    rule_["stdout"] = stdout_text;
    return *this;
}

FakeRule& FakeRule::prints_stderr(const std::string& stderr_text) {
    rule_["stderr"] = stderr_text;
    return *this;
}

// Hex because a JSON string must hold valid UTF-8, and dump() throws on other bytes: 0xff 0x0a is
// stored as "ff0a". Any text set earlier with prints is dropped, so this output replaces it.
FakeRule& FakeRule::prints_bytes(const std::string& bytes) {
    std::string hex;
    for (const unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    rule_.erase("stdout");
    rule_["stdout_hex"] = hex;
    return *this;
}

FakeRule& FakeRule::exits(int status) {
    rule_["exit"] = status;
    return *this;
}

FakeRule& FakeRule::sleeps(double seconds) {
    rule_["sleep"] = seconds;
    return *this;
}

FakeRule& FakeRule::waits_for_file(const std::string& path, double timeout_seconds) {
    rule_["wait_for_file"] = path;
    rule_["wait_timeout"] = timeout_seconds;
    return *this;
}

FakeRule& FakeRule::writes_file(const std::string& path, const std::string& text) {
    // The first push_back turns the null value made by operator[] into an array. Later calls add
    // to it, so one rule can write several files, in the order given.
    rule_["write_files"].push_back({{"path", path}, {"text", text}, {"append", false}});
    return *this;
}

FakeRule& FakeRule::appends_file(const std::string& path, const std::string& text) {
    rule_["write_files"].push_back({{"path", path}, {"text", text}, {"append", true}});
    return *this;
}

FakeRule& FakeRule::times(int count) {
    rule_["times"] = count;
    return *this;
}

FakeRule& FakeTool::on(const std::vector<std::string>& argv) {
    // A deque keeps references to its elements valid when it grows at the end, so a rule returned
    // earlier can still be extended after others are added.
    return rules_.emplace_back(nlohmann::json{{"argv", argv}});
}

FakeRule& FakeTool::on_regex(const std::string& pattern) {
    return rules_.emplace_back(nlohmann::json{{"argv_regex", pattern}});
}

FakeRule& FakeTool::on_any() {
    return rules_.emplace_back(nlohmann::json::object());
}

FakeRule& FakeTool::otherwise() {
    // Calling this again starts over with an empty rule, where the other declarations add one
    // more.
    return default_.emplace(nlohmann::json::object());
}

nlohmann::json FakeTool::json() const {
    nlohmann::json tool{{"rules", nlohmann::json::array()}};
    for (const auto& rule : rules_) tool["rules"].push_back(rule.json());
    if (default_) tool["default"] = default_->json();
    return tool;
}

// For run 2, "/etc/hosts" lies in runs/2/etc/hosts, as that layer is the run's own, but "/tmp/go"
// lies in the host's tmp/go, where other runs see it as well.
fs::path RunResult::path_of(const std::string& host_path) const {
    const Located located = locate(host_path);
    return (located.mapping->per_run ? run_dir : host_dir) / located.mapping->layer / located.rest;
}

std::optional<std::string> RunResult::read_file(const std::string& host_path) const {
    return read_regular_file(path_of(host_path));
}

std::ostream& operator<<(std::ostream& out, const RunResult& result) {
    // Tested first, so a run that was also ended by a signal still prints as timed out.
    if (result.timed_out) {
        out << "timed out";
    } else if (result.signal != 0) {
        out << "killed by signal " << result.signal;
    } else {
        out << "exit status " << result.exit_status;
    }
    out << " (run " << result.run_dir.string() << ")\n--- stdout:\n"
        << result.out << "\n--- stderr:\n"
        << result.err << "\n";
    if (!result.left_running.empty()) out << "--- left running:\n";
    for (const auto& process : result.left_running) out << process << "\n";
    return out;
}

SimulatedHost::SimulatedHost() : SimulatedHost(KORA_E2E_WORK_DIR) {}

SimulatedHost::SimulatedHost(const fs::path& parent) {
    fs::create_directories(parent);
    // canonical needs an existing path, hence the creation above. It makes dir_ absolute, which
    // the symlinks from fake_tool_at and the child's working directory depend on.
    dir_ = fs::canonical(parent) / test_dir_name();
    fs::remove_all(dir_);
    for (const auto& mapping : kMappings) {
        // The PCI layer stays absent until a scenario writes a file into it.
        if (mapping.layer != "sys_bus_pci") fs::create_directories(dir_ / mapping.layer);
    }
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "runs");
    // The fakes' shared records, open to every user: a run as another user calls the fakes too.
    for (const auto& [record, text] :
         {std::pair{"calls.jsonl", ""}, {"calls.lock", ""}, {"rule_counts.json", "{}"}}) {
        write_text(dir_ / record, text);
        // Set after creation, because the umask may have taken write access from the group and
        // others.
        fs::permissions(dir_ / record, fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::group_write |
                                           fs::perms::others_read | fs::perms::others_write);
    }
}

// Defined here because the unique_ptr needs the complete CardHost, which the header only declares.
// A failure in the current test keeps the directory; otherwise removal errors are ignored, as a
// destructor must not throw.
SimulatedHost::~SimulatedHost() {
    if (keep_) return;
    if (::testing::Test::HasFailure()) {
        std::cerr << "simulated host kept for inspection: " << dir_.string() << "\n";
        return;
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Gives the host's own layer even for places that each run copies. What a run changed under /etc,
// /dev, /usr/sbin or /usr/share is therefore found through RunResult::path_of instead.
fs::path SimulatedHost::path_of(const std::string& host_path) const {
    const Located located = locate(host_path);
    return dir_ / located.mapping->layer / located.rest;
}

void SimulatedHost::write_file(const std::string& host_path, const std::string& text, bool executable) {
    const fs::path path = path_of(host_path);
    write_text(path, text);
    // The bits are added to the file's present mode. Rewriting an existing file without this flag
    // keeps the execute bits it already had.
    if (executable) {
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

std::optional<std::string> SimulatedHost::read_file(const std::string& host_path) const {
    return read_regular_file(path_of(host_path));
}

void SimulatedHost::add_tbus_channel(int number, const std::string& misc_text) {
    const std::string channel = fmt::format("/dev/tbus{}", number);
    write_file(channel + "/boot", "");
    write_file(channel + "/console", "");
    write_file(channel + "/misc", misc_text);
}

void SimulatedHost::add_pdt_device(const std::string& name) {
    write_file("/dev/pdt/" + name, "");
}

FakeTool& SimulatedHost::declare_fake(const std::string& name) {
    const fs::path program = dir_ / "bin" / kFakeProgram;
    if (!fs::exists(program)) {
        fs::copy_file(fs::path(KORA_SOURCE_DIR) / "tests/fakes/fake_tool.py", program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }
    // Creates the tool on first use. Map nodes do not move, so the reference stays valid while
    // other fakes are declared.
    return fakes_[name];
}

FakeTool& SimulatedHost::fake_tool(const std::string& name) {
    FakeTool& tool = declare_fake(name);
    const fs::path link = dir_ / "bin" / name;
    // The target is a bare name, resolved in bin/ itself. The check above matters because
    // create_symlink throws when the link already exists.
    if (!fs::is_symlink(link)) fs::create_symlink(kFakeProgram, link);
    return tool;
}

FakeTool& SimulatedHost::fake_tool_at(const std::string& host_path) {
    // Rules are kept by file name alone: "/usr/sbin/vtb-install" and a fake on PATH named
    // "vtb-install" share one set.
    FakeTool& tool = declare_fake(fs::path(host_path).filename().string());
    const fs::path link = path_of(host_path);
    if (!fs::is_symlink(link)) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(dir_ / "bin" / kFakeProgram, link);
    }
    return tool;
}

// Written to a file of its own, such as scenario.json.3, and then renamed over the old one. A fake
// still running from another run thus reads either the old scenario or the new one whole, and two
// runs starting together do not write into the same staged file.
void SimulatedHost::write_scenario(int run_number) const {
    nlohmann::json tools = nlohmann::json::object();
    for (const auto& [name, tool] : fakes_) tools[name] = tool.json();
    const fs::path staged = dir_ / fmt::format("scenario.json.{}", run_number);
    nlohmann::json scenario{{"tools", tools}};
    if (cards_) scenario["card_host"] = cards_->json();
    write_text(staged, scenario.dump(2));
    fs::rename(staged, dir_ / "scenario.json");
}

// The cards' helper records what the run wrote into the boot channels and the bind file until just after
// the command ended, and the host's first process waits for it before the run ends; a run killed at its
// time-out ends the helper with it.
void SimulatedHost::check_card_host(const RunResult& result) const {
    if (result.timed_out || !fs::exists(result.run_dir / "card_host.ready")) return;
    if (!fs::exists(result.run_dir / "card_host.done")) {
        ADD_FAILURE() << "the card host's helper did not finish; see " << (result.run_dir / "card_host.log");
    }
}

namespace {

// The shared test data as a path without "..", for the host to keep it in view: the mock BMC reads its
// replies there, and the program the packages it uploads.
fs::path shared_test_data() {
    std::error_code error;
    const fs::path data = fs::canonical(KORA_TESTDATA_DIR, error);
    // When the folder cannot be resolved, the path is still cleared of "..", but its symlinks stay
    // as they are.
    return error ? fs::path(KORA_TESTDATA_DIR).lexically_normal() : data;
}

// The host's first process runs the command as its child and reports on it in the run's folder: what it
// left running, and the signal that ended it (its own status is then 128 + the signal).
void read_command_report(RunResult& result) {
    if (const auto signal = read_regular_file(result.run_dir / "killed_by")) {
        // A command killed by signal 9 arrives with exit status 137; here it becomes signal 9 and
        // status -1, so exited_with(137) is false for it.
        result.signal = std::stoi(*signal);
        result.exit_status = -1;
    }
    std::istringstream left(read_regular_file(result.run_dir / "left_running").value_or(""));
    for (std::string line; std::getline(left, line);) result.left_running.push_back(line);
}

}  // namespace

// The way into the host shared by run, run_program and run_shell. The scenario and the input file
// must be in place before run_child starts the script, and the reports are read after it returns.
RunResult SimulatedHost::enter(const std::vector<std::string>& command, const RunOptions& options) {
    const int number = ++runs_;
    RunResult result;
    result.host_dir = dir_;
    result.run_dir = dir_ / "runs" / std::to_string(number);
    write_scenario(number);

    ChildOptions child;
    child.cwd = dir_;
    child.timeout = options.timeout;
    child.extra_env = {std::string("KORA_BINARY=") + KORA_BINARY,
                       std::string("KORA_CARD_PROBE=") + KORA_CARD_PROBE,
                       "KORA_TESTDATA=" + shared_test_data().string()};
    if (!options.input.empty()) {
        // Lies beside the run's directory, as runs/3.input for run 3, because that directory must
        // not exist yet when the host is entered.
        child.stdin_file = dir_ / "runs" / fmt::format("{}.input", number);
        write_text(child.stdin_file, options.input);
    }
    std::vector<std::string> argv{"/bin/bash", enter_script().string(), dir_.string(),
                                  result.run_dir.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    ChildResult done = run_child(argv, child);

    result.exit_status = done.exit_status;
    result.signal = done.signal;
    result.timed_out = done.timed_out;
    result.out = std::move(done.out);
    result.err = std::move(done.err);
    // Checked before the command's own report is read, so the message shows the script's status
    // and output. The failure does not stop the test, and the caller still gets the result.
    if (!fs::exists(result.run_dir / "entered")) {
        ADD_FAILURE() << "the simulated host could not be entered: " << result;
    }
    read_command_report(result);
    check_card_host(result);
    return result;
}

// Uses up a run number, so a later run() gets another directory. The directory returned is only
// named here, not created.
fs::path SimulatedHost::stage_run() {
    const int number = ++runs_;
    write_scenario(number);
    return dir_ / "runs" / std::to_string(number);
}

RunResult SimulatedHost::run(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(KORA_BINARY, args, options);
}

RunResult SimulatedHost::run_program(const std::string& program, const std::vector<std::string>& args,
                                     const RunOptions& options) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    return enter(command, options);
}

CardHost& SimulatedHost::cards() {
    // Once this exists, each scenario written carries a "card_host" section as well.
    if (!cards_) cards_ = std::make_unique<CardHost>(*this);
    return *cards_;
}

const CardSpec& SimulatedHost::add_card(CardSpec card) {
    return cards().add(std::move(card));
}

RunResult SimulatedHost::run_shell(const std::string& script, const RunOptions& options) {
    return enter({"/bin/bash", "-c", script}, options);
}

// Returns the calls of all the host's runs so far, in the order recorded; run_dir tells them
// apart. A missing record gives an empty list, while a line that is not valid JSON, or lacks the
// tool, arguments or working directory, throws.
std::vector<FakeCall> SimulatedHost::calls() const {
    std::vector<FakeCall> calls;
    std::ifstream in(dir_ / "calls.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto call = nlohmann::json::parse(line);
        FakeCall& added = calls.emplace_back(
            call.at("tool").get<std::string>(), call.at("argv").get<std::vector<std::string>>(),
            call.at("cwd").get<std::string>(), call.value("run", std::string()));
        if (call.contains("stdin")) added.stdin_text = call.at("stdin").get<std::string>();
    }
    return calls;
}

std::vector<FakeCall> SimulatedHost::calls_of(const std::string& tool) const {
    std::vector<FakeCall> all = calls();
    std::erase_if(all, [&](const FakeCall& call) { return call.tool != tool; });
    return all;
}

std::vector<fs::path> SimulatedHost::log_dirs() const {
    std::vector<fs::path> dirs;
    const fs::path root = path_of("/var/log/kora_installer_logs");
    std::error_code error;
    // With the error code, a log folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.is_directory() && entry.path().filename().string().starts_with("kora_installer_")) {
            dirs.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order. Sorting by path gives oldest first as long as the
    // names sort by time.
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

}  // namespace kora_installer::e2e
