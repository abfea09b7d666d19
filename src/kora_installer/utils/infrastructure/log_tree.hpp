// The logger tree of the Redfish side: named loggers in a dotted hierarchy ("a.b" is the child of "a"),
// each with a level and a propagation switch, and handlers with levels, filters and formatters.
//
// Every handler writes through one sink (`LogHandler::handle`): its level test, the redaction of every
// registered secret from the message, its filters and its formatter, in that order. Secrets are
// registered with the sink, not with a handler, so a handler attached later cannot miss them; the
// formatted line is not scrubbed again, so a mask never covers the time or the level it adds.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::infrastructure {

namespace log_level {
inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;
}  // namespace log_level

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET", else "Level <n>".
std::string level_name(int level);

struct LogRecord {
    std::string name;  // the logger's name
    int level = log_level::NOTSET;
    std::string message;  // the final text; filters may rewrite it
    double created = 0;   // seconds since the Unix epoch
    // Extra attributes for a formatter that knows them ("redfish_request" of the request trace); an
    // empty object when the record carries none.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

class LogFilter {
  public:
    virtual ~LogFilter() = default;
    // May rewrite the record; false drops it.
    virtual bool filter(LogRecord& record) = 0;
};

class LogFormatter {
  public:
    virtual ~LogFormatter() = default;
    // The record's message alone.
    virtual std::string format(const LogRecord& record) const;
};

// Fills "%(asctime)s" (local time, "2026-01-31 13:45:01,123"), "%(levelname)s", "%(name)s" and
// "%(message)s" into the pattern; any other text stays.
class PatternFormatter final : public LogFormatter {
  public:
    explicit PatternFormatter(std::string pattern);
    std::string format(const LogRecord& record) const override;

  private:
    std::string pattern_;
};

class LogHandler {
  public:
    virtual ~LogHandler() = default;
    LogHandler() = default;
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;

    // The one sink: level test, redaction of the message, filters, formatting, emit. Never throws.
    void handle(LogRecord record);

    void set_level(int level);
    int level() const;
    void set_formatter(std::shared_ptr<const LogFormatter> formatter);
    // Filters may be added and removed while other threads log through the handler.
    void add_filter(std::shared_ptr<LogFilter> filter);
    void remove_filter(const LogFilter* filter);
    std::size_t filter_count() const;
    // Releases what the handler holds (a file); later records are dropped. May throw.
    virtual void close() {}

  protected:
    // Writes one formatted line (without its line end); called under the handler's lock.
    virtual void emit(std::string_view line) = 0;

  private:
    mutable std::mutex mutex_;
    int level_ = log_level::NOTSET;
    std::shared_ptr<const LogFormatter> formatter_;
    std::vector<std::shared_ptr<LogFilter>> filters_;
};

// Writes each line and a "\n" through a function (the terminal, standard error, a test buffer).
class StreamHandler final : public LogHandler {
  public:
    explicit StreamHandler(std::function<void(std::string_view)> write);

  protected:
    void emit(std::string_view line) override;

  private:
    std::function<void(std::string_view)> write_;
};

// Appends each line and a "\n" to a file opened at construction (created with `mode` when missing).
// Construction fails with std::system_error when the file cannot be opened. A failed write is reported
// once on standard error and the record dropped.
class FileHandler final : public LogHandler {
  public:
    explicit FileHandler(std::string path, unsigned mode = 0644);
    ~FileHandler() override;
    const std::string& path() const { return path_; }
    // Closes the file; a failure to close throws std::system_error. A second close does nothing.
    void close() override;

  protected:
    void emit(std::string_view line) override;

  private:
    std::string path_;
    int fd_ = -1;
    bool warned_ = false;
};

class Logger {
  public:
    Logger(std::string name, Logger* parent);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    Logger* parent() const { return parent_; }
    void set_level(int level);
    int level() const;
    // The first level that is set, going up the tree; NOTSET when none is.
    int effective_level() const;
    bool is_enabled_for(int level) const;
    void set_propagate(bool propagate);
    bool propagate() const;

    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const LogHandler* handler);
    std::vector<std::shared_ptr<LogHandler>> handlers() const;

    // Hands the record to this logger's handlers and, while propagation is on, to its ancestors'.
    void log(int level, std::string message, nlohmann::ordered_json extra = nlohmann::ordered_json::object());

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) {
        log_formatted(log_level::DEBUG, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log_formatted(log_level::INFO, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) {
        log_formatted(log_level::WARNING, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) {
        log_formatted(log_level::ERROR, format, std::forward<Args>(args)...);
    }

  private:
    template <typename... Args>
    void log_formatted(int level, fmt::format_string<Args...> format, Args&&... args) {
        if (is_enabled_for(level)) log(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string name_;
    Logger* parent_;
    mutable std::mutex mutex_;
    int level_ = log_level::NOTSET;
    bool propagate_ = true;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// The logger of that dotted name in the tree, made (with its missing ancestors) on first use and kept
// for the life of the process. "" is the root logger, whose level is WARNING.
Logger& get_logger(std::string_view name);

// A logger outside the tree: no parent, nothing else receives its records.
std::unique_ptr<Logger> make_detached_logger(std::string name);

// The name of the Redfish package logger; every Redfish module logs through a child of it.
inline constexpr std::string_view REDFISH_PACKAGE_LOGGER = "kora_installer.utils.redfish";

// Wires the Redfish package logger once per run: level DEBUG, no propagation, a terminal handler at INFO
// writing the message alone to the real terminal (underneath the console tee, so console lines are not
// copied into the run log twice), and a file handler at DEBUG appending "time level name: message" lines
// to "VT_Upgrade.log" in the run's log directory; without that file the terminal handler stays alone.
// A second call replaces the handlers of the first.
void configure_redfish_logging();

}  // namespace kora_installer::utils::infrastructure
