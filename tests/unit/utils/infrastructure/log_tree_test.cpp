#include "kora_installer/utils/infrastructure/log_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/redfish/request_trace.hpp"
#include "support/captured_fds.hpp"
#include "support/file_text.hpp"
#include "support/registered_secret.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct Captured {
    std::vector<std::string> lines;
    std::shared_ptr<StreamHandler> handler() {
        return std::make_shared<StreamHandler>([this](std::string_view text) { lines.emplace_back(text); });
    }
};

TEST(LogTree, RecordsClimbToTheFirstLoggerThatStopsThem) {
    Logger& package = get_logger("tree_test.pkg");
    Logger& module = get_logger("tree_test.pkg.module");
    EXPECT_EQ(module.parent(), &package);
    EXPECT_EQ(&get_logger("tree_test.pkg.module"), &module);
    Captured at_package, at_root;
    auto package_handler = at_package.handler();
    auto root_handler = at_root.handler();
    package.add_handler(package_handler);
    get_logger("").add_handler(root_handler);

    module.debug("hidden {}", 1);  // the root's WARNING is the effective level
    package.set_level(log_level::DEBUG);
    module.debug("seen {}", 2);
    package.set_propagate(false);
    module.warning("stops at the package");
    package_handler->set_level(log_level::INFO);
    module.debug("below the handler");

    package.remove_handler(package_handler.get());
    get_logger("").remove_handler(root_handler.get());
    EXPECT_THAT(at_package.lines, ElementsAre("seen 2\n", "stops at the package\n"));
    EXPECT_THAT(at_root.lines, ElementsAre("seen 2\n"));
}

TEST(LogTree, TheSinkScrubsForEveryHandlerWhileTheRedactorIsRegistered) {
    Logger& logger = get_logger("tree_test.secrets");
    logger.set_level(log_level::DEBUG);
    const std::string token = redfish::build_basic_token("u", "hunter2");
    auto first = std::make_shared<redfish::CredentialRedactor>("hunter2", token);
    auto second = std::make_shared<redfish::CredentialRedactor>("other-pw",
                                                                redfish::build_basic_token("u", "other-pw"));
    register_redactor(first);
    register_redactor(second);
    Captured late;
    auto handler = late.handler();
    handler->set_formatter(std::make_shared<PatternFormatter>("%(levelname)s %(name)s: %(message)s"));
    logger.add_handler(handler);  // attached after the secrets were registered
    logger.info("pw={} auth={} other={}", "hunter2", token, "other-pw");
    unregister_redactor(first.get());
    logger.info("after {} {}", "hunter2", "other-pw");
    unregister_redactor(second.get());
    logger.remove_handler(handler.get());
    EXPECT_THAT(
        late.lines,
        ElementsAre("INFO tree_test.secrets: pw=***REDACTED*** auth=***REDACTED*** other=***REDACTED***\n",
                    "INFO tree_test.secrets: after hunter2 ***REDACTED***\n"));
}

TEST(LogTree, FiltersComeAndGoWhileOtherThreadsLog) {
    Logger& logger = get_logger("tree_test.threads");
    logger.set_level(log_level::DEBUG);
    std::atomic<int> written{0};
    auto handler = std::make_shared<StreamHandler>([&](std::string_view) { ++written; });
    logger.add_handler(handler);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) logger.info("x");
    });
    for (int i = 0; i < 2000 || written < 100; ++i) {
        std::string secret = "p";
        secret += std::to_string(i);
        auto redactor = std::make_shared<redfish::CredentialRedactor>(secret, "Basic x");
        handler->add_filter(redactor);
        register_redactor(redactor);
        unregister_redactor(redactor.get());
        handler->remove_filter(redactor.get());
    }
    stop = true;
    writer.join();
    logger.remove_handler(handler.get());
    EXPECT_EQ(handler->filter_count(), 0u);
    EXPECT_GT(written.load(), 0);
}

TEST(LogTree, PatternFormatterAndFileHandler) {
    kora_installer::testing::TempDir dir;
    const std::string path = (dir.path() / "run.log").string();
    auto file = std::make_shared<FileHandler>(path);
    file->set_formatter(
        std::make_shared<PatternFormatter>("%(asctime)s %(levelname)s %(name)s: %(message)s"));
    Logger& logger = get_logger("tree_test.file");
    logger.add_handler(file);
    logger.error("one");
    logger.log(45, "two");
    logger.remove_handler(file.get());
    file->close();
    file->close();
    const std::string text = kora_installer::testing::read_file(path);
    EXPECT_THAT(text, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} ERROR "
                                   "tree_test.file: one\n.* Level 45 tree_test.file: two\n"));
    EXPECT_THROW(FileHandler((dir.path() / "missing" / "x.log").string()), std::system_error);
}

TEST(LogTree, DetachedLoggersReachOnlyTheirOwnHandlers) {
    Captured root;
    auto root_handler = root.handler();
    get_logger("").add_handler(root_handler);
    auto detached = make_detached_logger("redfish.trace.1");
    detached->set_level(log_level::DEBUG);
    Captured own;
    detached->add_handler(own.handler());
    detached->error("only mine");
    get_logger("").remove_handler(root_handler.get());
    EXPECT_THAT(own.lines, ElementsAre("only mine\n"));
    EXPECT_TRUE(root.lines.empty());
}

// A milestone carries what the BMC reported: one line on the terminal with its control characters spelled
// out, as reported in the run log. A secret holding control characters is scrubbed before they are.
TEST(RedfishLogging, MilestonesReachTheTerminalAndEverythingTheRunLog) {
    kora_installer::testing::TempDir dir;
    set_base_log_dir_for_tests(dir.path().string());
    ASSERT_TRUE(setup_logging("VT_Upgrade.log"));
    install_stdout_sink(nullptr);
    const std::string run_dir = get_log_dir();
    kora_installer::testing::RegisteredSecret secret("pa\tss\x1b");
    kora_installer::testing::CapturedFds captured;
    configure_redfish_logging();
    configure_redfish_logging();  // a second wiring replaces the first, so nothing is written twice
    Logger& client = get_logger("kora_installer.utils.redfish.client");
    client.debug("redfish GET {} -> {}", "https://bmc/redfish/v1", 200);
    client.info("Uploading {}", "pkg.pldm\x1b[2J\r\nFAKE\x07");
    client.info("echoed pa\tss\x1b");
    captured.restore();
    set_base_log_dir_for_tests(std::string(BASE_LOG_DIR));

    EXPECT_EQ(captured.out(), "Uploading pkg.pldm\\x1b[2J\\r\\nFAKE\\x07\nechoed ***\n");
    const std::string log = kora_installer::testing::read_file(run_dir + "/VT_Upgrade.log");
    const auto newline = log.find('\n');
    EXPECT_THAT(
        log.substr(0, newline),
        MatchesRegex(".* DEBUG kora_installer.utils.redfish.client: redfish GET https://bmc/redfish/v1 "
                     "-> 200"));
    EXPECT_THAT(log.substr(newline + 1, log.find("Uploading", newline) - newline - 1),
                MatchesRegex(".* INFO kora_installer.utils.redfish.client: "));
    EXPECT_NE(log.find(" Uploading pkg.pldm\x1b[2J\r\nFAKE\x07\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" echoed ***\n")) << log;
    Logger& package = get_logger(REDFISH_PACKAGE_LOGGER);
    EXPECT_FALSE(package.propagate());
    EXPECT_EQ(package.handlers().size(), 2u);
    for (const auto& handler : package.handlers()) package.remove_handler(handler.get());
    package.set_propagate(true);
    package.set_level(log_level::NOTSET);
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
