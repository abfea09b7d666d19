// A simulated host for the end-to-end tests: a directory H holding the files the program should see under
// /etc, /dev, /usr/sbin, /tmp, /var/log and /sys/bus/pci, and the fake tools it should find on PATH. Runs
// happen inside private mount, network and process-id namespaces set up by sim/enter_host.sh, so the real
// host's files and processes are never touched.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kora_installer::e2e {

class CardHost;
struct CardSpec;

// One rule of a fake tool; the setters return the rule so that a scenario reads as one sentence.
class FakeRule {
  public:
    explicit FakeRule(nlohmann::json match) : rule_(std::move(match)) {}
    FakeRule& prints(const std::string& stdout_text);
    FakeRule& prints_stderr(const std::string& stderr_text);
    // Standard output of any bytes, such as output that is not UTF-8.
    FakeRule& prints_bytes(const std::string& bytes);
    FakeRule& exits(int status);
    FakeRule& sleeps(double seconds);
    // Blocks until the file exists; paths are those seen inside the host, e.g. "/tmp/go".
    FakeRule& waits_for_file(const std::string& path, double timeout_seconds = 30);
    FakeRule& writes_file(const std::string& path, const std::string& text);
    FakeRule& appends_file(const std::string& path, const std::string& text);
    // The rule matches only its first `count` calls; later calls fall through to the next rules.
    FakeRule& times(int count);
    const nlohmann::json& json() const { return rule_; }

  private:
    nlohmann::json rule_;
};

// The rules of one fake tool, tried in the order they were declared.
class FakeTool {
  public:
    FakeRule& on(const std::vector<std::string>& argv);
    FakeRule& on_regex(const std::string& pattern);  // searched in the arguments joined by blanks
    FakeRule& on_any();
    FakeRule& otherwise();  // used when no rule matches, in place of the "no rule" status 127
    nlohmann::json json() const;

  private:
    std::deque<FakeRule> rules_;
    std::optional<FakeRule> default_;
};

struct FakeCall {
    std::string tool;
    std::vector<std::string> argv;  // the arguments, tool name excluded
    std::string cwd;
    std::filesystem::path run_dir;          // the run that made the call
    std::optional<std::string> stdin_text;  // what a register write (cvxreg --set) got on standard input
};

struct RunOptions {
    std::chrono::milliseconds timeout{30000};
    std::string input;  // standard input; empty means /dev/null
};

struct RunResult {
    int exit_status = -1;  // -1 unless the process exited by itself
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    // The run's processes still running when the command ended, other than the card host's helper:
    // "PID COMMAND LINE" each, the pid as the host sees it. They end with the run.
    std::vector<std::string> left_running;
    std::filesystem::path host_dir;
    std::filesystem::path run_dir;  // H/runs/N: this run's upper layers etc/, dev/ and usr_sbin/

    // Where a path seen inside the host lies for this run: the run's upper layers for /etc, /dev and
    // /usr/sbin (files the scenario wrote or the run changed), the host's shared dirs for /tmp and /var/log.
    std::filesystem::path path_of(const std::string& host_path) const;
    // The file's content as the run left it, absent when the run's layers do not hold it (or it was deleted).
    std::optional<std::string> read_file(const std::string& host_path) const;
    bool exited_with(int status) const { return !timed_out && signal == 0 && exit_status == status; }
};

std::ostream& operator<<(std::ostream& out, const RunResult& result);

class SimulatedHost {
  public:
    // A fresh, empty host under the work directory (or under `parent`), named after the running test.
    SimulatedHost();
    explicit SimulatedHost(const std::filesystem::path& parent);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The host directory that holds a path seen inside the host (/etc, /dev, /usr/sbin, /tmp, /var/log,
    // /sys/bus/pci and below); any other path throws.
    std::filesystem::path path_of(const std::string& host_path) const;

    void write_file(const std::string& host_path, const std::string& text, bool executable = false);
    std::optional<std::string> read_file(const std::string& host_path) const;
    void set_os_release(const std::string& text) { write_file("/etc/os-release", text); }
    // /dev/tbusN with its boot, console and misc files; boot and console start empty.
    void add_tbus_channel(int number, const std::string& misc_text);
    void add_pdt_device(const std::string& name);  // /dev/pdt/NAME

    // The fake found on PATH under this name; declaring it again returns the same rules.
    FakeTool& fake_tool(const std::string& name);
    // The fake installed at a fixed path inside the host, such as "/usr/sbin/vtb-install".
    FakeTool& fake_tool_at(const std::string& host_path);

    // The host's cards (card_host.hpp); the first use installs the card tools' fakes.
    CardHost& cards();
    const CardSpec& add_card(CardSpec card);

    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});
    // Runs another program inside the host in the same way, such as KORA_CARD_PROBE.
    RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});
    // Runs a bash script inside the host; $KORA_BINARY names the program, $KORA_CARD_PROBE the probe.
    RunResult run_shell(const std::string& script, const RunOptions& options = {});

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls_of(const std::string& tool) const;
    // The run log directories, H/var_log/kora_installer_logs/kora_installer_*, oldest first.
    std::vector<std::filesystem::path> log_dirs() const;
    std::filesystem::path lock_file() const { return path_of("/tmp/upgrade_vt.lock"); }

    // For a run started by hand with sim/enter_host.sh: writes the scenario and returns the next run's
    // directory (which must not exist yet).
    std::filesystem::path stage_run();
    // Leaves the host directory in place when the object goes.
    void keep() { keep_ = true; }

  private:
    RunResult enter(const std::vector<std::string>& command, const RunOptions& options);
    void write_scenario(int run_number) const;
    void check_card_host(const RunResult& result) const;
    FakeTool& declare_fake(const std::string& name);

    std::filesystem::path dir_;
    std::map<std::string, FakeTool> fakes_;
    std::unique_ptr<CardHost> cards_;
    std::atomic<int> runs_ = 0;
    bool keep_ = false;
};

}  // namespace kora_installer::e2e
