// Helpers for tests of the Redfish services against the mock BMC: a client for it, the requests of one
// test alone, and the lines the Redfish loggers write.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "support/mock_bmc.hpp"

namespace kora_installer::testing {

inline std::unique_ptr<utils::redfish::RedfishClient> mock_client(const MockBmc& bmc) {
    utils::redfish::ClientOptions options;
    options.port = bmc.port();
    options.verify = bmc.ca_bundle().string();
    options.timeout = {10, 10};
    options.sleep = [](double) {};
    return std::make_unique<utils::redfish::RedfishClient>("127.0.0.1", bmc.user(), bmc.password(), options);
}

// One mock BMC for all the tests of a suite (it takes a moment to start); each test begins with the
// scenario the mock started with.
class MockBmcSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bmc_ = std::make_unique<MockBmc>(); }
    static void TearDownTestSuite() { bmc_.reset(); }
    void SetUp() override { bmc_->reset(); }

    inline static std::unique_ptr<MockBmc> bmc_;
};

// The requests the mock received from the moment this object was made, optionally of one method only.
class RequestWindow {
  public:
    explicit RequestWindow(const MockBmc& bmc) : bmc_(bmc), start_(bmc.requests().size()) {}
    std::vector<nlohmann::json> requests(std::string_view method = {}) const {
        std::vector<nlohmann::json> out;
        const auto all = bmc_.requests();
        for (std::size_t i = start_; i < all.size(); ++i) {
            if (method.empty() || all[i].value("method", "") == method) out.push_back(all[i]);
        }
        return out;
    }
    // "METHOD path" of each request, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.value("method", "") + " " + r.value("path", ""));
        return out;
    }

  private:
    const MockBmc& bmc_;
    std::size_t start_;
};

// Every record of the Redfish package logger at DEBUG and above, as "LEVEL name: message", for the life
// of the object.
class RedfishLogCapture {
  public:
    RedfishLogCapture()
        : logger_(utils::infrastructure::get_logger(utils::infrastructure::REDFISH_PACKAGE_LOGGER)),
          old_level_(logger_.level()) {
        handler_ = std::make_shared<utils::infrastructure::StreamHandler>([this](std::string_view line) {
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
        handler_->set_formatter(
            std::make_shared<utils::infrastructure::PatternFormatter>("%(levelname)s %(name)s: %(message)s"));
        logger_.set_level(utils::infrastructure::log_level::DEBUG);
        logger_.add_handler(handler_);
    }
    ~RedfishLogCapture() {
        logger_.remove_handler(handler_.get());
        logger_.set_level(old_level_);
    }
    RedfishLogCapture(const RedfishLogCapture&) = delete;
    RedfishLogCapture& operator=(const RedfishLogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines of one logger that are not the client's per-request line.
    std::vector<std::string> lines_of(std::string_view logger) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            const auto name = line.substr(line.find(' ') + 1);
            if (name.rfind(std::string(logger) + ":", 0) == 0) out.push_back(line);
        }
        return out;
    }

  private:
    utils::infrastructure::Logger& logger_;
    int old_level_;
    std::shared_ptr<utils::infrastructure::StreamHandler> handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kora_installer::testing
