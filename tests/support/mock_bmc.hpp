// A mock card BMC for library-level tests: tests/fakes/mock_bmc/mock_bmc.py on a free loopback port, with
// a CA of its own made for this object. The scenario (see the README beside the script) sets the knobs;
// `set_knobs` changes them while it runs, `journal` returns every request it received, in order.
// The destructor stops it and waits for it, so no process is left behind.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/mock_bmc_journal.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::testing {

class MockBmc {
  public:
    struct Options {
        std::string bind = "127.0.0.1";
        int port = 0;  // 0: a free port
    };

    explicit MockBmc(nlohmann::json scenario = nlohmann::json::object())
        : MockBmc(std::move(scenario), Options{}) {}
    MockBmc(nlohmann::json scenario, const Options& options) {
        if (!scenario.contains("data_dir"))
            scenario["data_dir"] = std::string(KORA_TESTDATA_DIR) + "/redfish";
        user_ = scenario.value("user", std::string("admin"));
        password_ = scenario.value("password", std::string("mock-password"));
        const auto scenario_path = dir_.path() / "scenario.json";
        std::ofstream(scenario_path) << scenario.dump();
        start(scenario_path, options);
    }
    ~MockBmc() { stop(); }
    MockBmc(const MockBmc&) = delete;
    MockBmc& operator=(const MockBmc&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& ca_bundle() const { return ca_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The mock's own files: journal.jsonl, mock.log, uploads/ (with "save_uploads").
    std::filesystem::path state_dir() const { return dir_.path() / "state"; }

    // Every request and every pull of an image, in the order the mock saw them.
    std::vector<nlohmann::json> journal() const { return read_mock_journal(state_dir() / "journal.jsonl"); }
    // The requests alone, optionally only those of one method and path (the query counts as part of it).
    std::vector<nlohmann::json> requests(std::string_view method = {}, std::string_view path = {}) const {
        return mock_requests(journal(), method, path);
    }

    // Replaces the named top-level knobs of the scenario while the mock runs; fault counters start afresh
    // when "faults" is given.
    void set_knobs(const nlohmann::json& patch) const {
        const auto reply = control("POST", "/scenario", patch.dump());
        if (reply.value("ok", false) != true)
            throw std::runtime_error("mock BMC refused knobs: " + reply.dump());
    }
    // Everything back to the scenario the mock started with (a suite that shares one mock calls it between
    // tests); the journal stays.
    void reset() const {
        const auto reply = control("POST", "/reset", "");
        if (reply.value("ok", false) != true)
            throw std::runtime_error("mock BMC did not reset: " + reply.dump());
    }
    // Media slots, image stores, tasks, boot override and the manager's firmware version as the mock holds
    // them.
    nlohmann::json state() const { return control("GET", "/state", ""); }

  private:
    void start(const std::filesystem::path& scenario_path, const Options& options) {
        const std::string script = std::string(KORA_SOURCE_DIR) + "/tests/fakes/mock_bmc/mock_bmc.py";
        std::vector<std::string> args = {"python3",     script,
                                         "--scenario",  scenario_path,
                                         "--state-dir", state_dir().string(),
                                         "--bind",      options.bind,
                                         "--port",      std::to_string(options.port)};
        const auto log = (dir_.path() / "mock.log").string();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Dies with the thread that made it, should the test crash before the destructor runs.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        const auto ready = state_dir() / "ready.json";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(ready)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("mock BMC did not start: " + read(log));
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("mock BMC did not get ready: " + read(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto info = nlohmann::json::parse(read(ready));
        port_ = info.at("port").get<int>();
        control_port_ = info.at("control_port").get<int>();
        ca_ = info.at("ca").get<std::string>();
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One plain HTTP/1.0 exchange with the control listener.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const std::string& body) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(control_port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string request = method + " " + path +
                                        " HTTP/1.0\r\nContent-Type: application/json\r\n" +
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            for (size_t done = 0; done < request.size();) {
                const auto n = ::write(fd, request.data() + done, request.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        const auto split = reply.find("\r\n\r\n");
        if (split == std::string::npos) throw std::runtime_error("mock BMC control: no answer");
        return nlohmann::json::parse(reply.substr(split + 4));
    }

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int control_port_ = 0;
    std::filesystem::path ca_;
    std::string user_;
    std::string password_;
};

}  // namespace kora_installer::testing
