/*
 * Carries log records from named loggers to handlers. get_logger() builds a process-long tree from
 * dotted names; Logger::log() tests the level, stamps the record and offers it to the logger's
 * handlers, then to those of its ancestors until one has propagation off. A handler applies its
 * own level, scrubs the message, runs its filters, formats the line and passes it to emit(), which
 * writes to a function or a file. Loggers and handlers guard their settings with their own locks,
 * so they can be reconfigured while other threads log. configure_redfish_logging() uses these
 * parts to set up one package logger.
 */
#include "kora_installer/utils/infrastructure/log_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <system_error>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string asctime_text(double created) {
    const auto seconds = static_cast<std::time_t>(created);
    // The fraction becomes milliseconds: a time ending in .25 prints ",250". For a time before the
    // epoch the fraction is negative, and the clamp below turns that into 000.
    const int millis = static_cast<int>((created - static_cast<double>(seconds)) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{},{:03d}", buffer, std::clamp(millis, 0, 999));
}

}  // namespace

std::string level_name(int level) {
    switch (level) {
        case log_level::NOTSET:
            return "NOTSET";
        case log_level::DEBUG:
            return "DEBUG";
        case log_level::INFO:
            return "INFO";
        case log_level::WARNING:
            return "WARNING";
        case log_level::ERROR:
            return "ERROR";
        case log_level::CRITICAL:
            return "CRITICAL";
        default:
            return fmt::format("Level {}", level);
    }
}

std::string LogFormatter::format(const LogRecord& record) const {
    return record.message;
}

PatternFormatter::PatternFormatter(std::string pattern) : pattern_(std::move(pattern)) {}

// Scans the pattern once from left to right. Inserted values are not scanned again, so a message
// containing "%(name)s" stays as written, and an unknown placeholder is copied character by
// character.
std::string PatternFormatter::format(const LogRecord& record) const {
    static constexpr std::string_view kFields[] = {"%(asctime)s", "%(levelname)s", "%(name)s", "%(message)s"};
    std::string out;
    std::size_t at = 0;
    while (at < pattern_.size()) {
        bool filled = false;
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            if (pattern_.compare(at, kFields[i].size(), kFields[i]) != 0) continue;
            // The cases follow the order of kFields; reordering that array means reordering them
            // as well.
            switch (i) {
                case 0:
                    out += asctime_text(record.created);
                    break;
                case 1:
                    out += level_name(record.level);
                    break;
                case 2:
                    out += record.name;
                    break;
                default:
                    out += record.message;
            }
            at += kFields[i].size();
            filled = true;
            break;
        }
        if (!filled) out.push_back(pattern_[at++]);
    }
    return out;
}

// Takes the record by value, so the scrubbed message and whatever a filter changes stay within
// this handler and do not reach the next one.
void LogHandler::handle(LogRecord record) {
    try {
        std::vector<std::shared_ptr<LogFilter>> filters;
        std::shared_ptr<const LogFormatter> formatter;
        {
            // Copies the settings and lets go of the lock, so filters and the formatter run
            // without it and may call back into this handler. The shared pointers keep a filter
            // alive if another thread removes it meanwhile.
            std::lock_guard lock(mutex_);
            if (record.level < level_) return;
            filters = filters_;
            formatter = formatter_;
        }
        // Comes before the filters and the formatter, so both work on the masked message.
        record.message = scrub_registered_secrets(record.message);
        for (const auto& filter : filters) {
            if (!filter->filter(record)) return;
        }
        // The message is the record's one value; what the formatter adds (time, level, name) is not scrubbed,
        // and a formatter that writes other values (the request trace) scrubs them itself.
        const std::string line = formatter ? formatter->format(record) : LogFormatter().format(record);
        // Taken again for the write, so lines from several threads reach emit() one at a time.
        std::lock_guard lock(mutex_);
        emit(line);
    } catch (...) {
        // A log line is never worth a failed run.
    }
}

void LogHandler::set_level(int level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

int LogHandler::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void LogHandler::set_formatter(std::shared_ptr<const LogFormatter> formatter) {
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
}

void LogHandler::add_filter(std::shared_ptr<LogFilter> filter) {
    std::lock_guard lock(mutex_);
    // Compares pointers: adding the same filter object twice leaves one entry, while two equal but
    // separate objects both stay.
    if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
        filters_.push_back(std::move(filter));
}

void LogHandler::remove_filter(const LogFilter* filter) {
    std::lock_guard lock(mutex_);
    std::erase_if(filters_, [&](const auto& f) { return f.get() == filter; });
}

std::size_t LogHandler::filter_count() const {
    std::lock_guard lock(mutex_);
    return filters_.size();
}

StreamHandler::StreamHandler(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

void StreamHandler::emit(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    write_(text);
}

FileHandler::FileHandler(std::string path, unsigned mode) : path_(std::move(path)) {
    // O_APPEND puts writes at the current end of the file, so earlier content survives and other
    // writers' lines are not overwritten. O_CLOEXEC keeps the descriptor out of programs the
    // process starts. The mode matters just when the file is created, and the umask narrows it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0) {
        // Saved first, because building the exception may itself change errno.
        const int error = errno;
        throw core::OsError(error, path_);
    }
}

FileHandler::~FileHandler() {
    // A destructor must not throw, so a close error is lost here; call close() beforehand to learn
    // of it.
    if (fd_ >= 0) ::close(fd_);
}

void FileHandler::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the system call, so the destructor cannot close the same number again after a
    // failure, when it may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        throw core::OsError(error, path_);
    }
}

void FileHandler::emit(std::string_view line) {
    // After close(), lines are dropped without a word.
    if (fd_ < 0) return;
    std::string text(line);
    text.push_back('\n');
    const int error = core::write_all(fd_, text);
    // One warning per handler: on a full disk the first failed line is reported, and later
    // failures stay silent instead of repeating it for each record.
    if (error != 0 && !warned_) {
        warned_ = true;
        print_stderr("WARN: Failed to write the log file '" + path_ + "': " + core::os_error_text(error));
    }
}

Logger::Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

void Logger::set_level(int level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

int Logger::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

// The nearest level that is set wins. If "a.b" is NOTSET, "a" is DEBUG and the root is WARNING,
// "a.b" works at DEBUG. NOTSET comes back when the whole chain is unset.
int Logger::effective_level() const {
    for (const Logger* logger = this; logger; logger = logger->parent_) {
        const int level = logger->level();
        if (level != log_level::NOTSET) return level;
    }
    return log_level::NOTSET;
}

bool Logger::is_enabled_for(int level) const {
    return level >= effective_level();
}

void Logger::set_propagate(bool propagate) {
    std::lock_guard lock(mutex_);
    propagate_ = propagate;
}

bool Logger::propagate() const {
    std::lock_guard lock(mutex_);
    return propagate_;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard lock(mutex_);
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
        handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const LogHandler* handler) {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [&](const auto& h) { return h.get() == handler; });
}

// Returns a copy, so log() can walk the list while another thread adds or removes handlers, and a
// handler removed midway lives until the walk is over.
std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
    std::lock_guard lock(mutex_);
    return handlers_;
}

void Logger::log(int level, std::string message, nlohmann::ordered_json extra) {
    // This is the one logger-level test. Ancestors' levels are not consulted on the way up, so a
    // DEBUG record accepted here reaches the root's handlers even if the root is at WARNING.
    if (!is_enabled_for(level)) return;
    LogRecord record{name_, level, std::move(message), now_seconds(), std::move(extra)};
    for (const Logger* logger = this; logger; logger = logger->parent_) {
        for (const auto& handler : logger->handlers()) handler->handle(record);
        // Tested after the logger's own handlers have run: switching propagation off silences the
        // ancestors, not the logger itself.
        if (!logger->propagate()) break;
    }
}

Logger& get_logger(std::string_view name) {
    static std::mutex mutex;
    // Loggers live as long as the process: modules keep references to them in statics.
    static auto* const tree = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
    std::lock_guard lock(mutex);
    auto make = [&](const std::string& full, Logger* parent) -> Logger& {
        // An existing logger is returned untouched, with its level and handlers; the null entry is
        // filled right below when the name is new.
        auto [it, inserted] = tree->try_emplace(full, nullptr);
        if (inserted) {
            it->second = std::make_unique<Logger>(full, parent);
            if (full.empty()) it->second->set_level(log_level::WARNING);
        }
        return *it->second;
    };
    Logger* logger = &make("", nullptr);
    if (name.empty()) return *logger;
    std::size_t at = 0;
    while (true) {
        const std::size_t dot = name.find('.', at);
        // Creates the missing ancestors on the way: "a.b.c" passes through "a" and "a.b", each the
        // parent of the next, with the root above "a". At the last part dot is npos, and substr()
        // takes the whole name.
        logger = &make(std::string(name.substr(0, dot)), logger);
        if (dot == std::string_view::npos) return *logger;
        at = dot + 1;
    }
}

std::unique_ptr<Logger> make_detached_logger(std::string name) {
    // Stays out of the tree and has no parent, so get_logger() does not find it, its records end
    // at its own handlers, and the caller owns it.
    return std::make_unique<Logger>(std::move(name), nullptr);
}

void configure_redfish_logging() {
    static std::mutex mutex;
    // Remembers what the previous call attached. A repeated call takes exactly those handlers off
    // again, so lines are not doubled and handlers added by others stay.
    static std::vector<std::shared_ptr<LogHandler>> ours;
    std::lock_guard lock(mutex);
    Logger& package = get_logger(REDFISH_PACKAGE_LOGGER);
    for (const auto& handler : ours) package.remove_handler(handler.get());
    ours.clear();
    package.set_level(log_level::DEBUG);
    package.set_propagate(false);

    // The milestone lines carry what the BMC reported: on the terminal each stays one line, its control
    // characters spelled out, while the file keeps them as they came.
    auto console = std::make_shared<StreamHandler>([](std::string_view text) {
        // StreamHandler ends the line with "\n"; it is removed before control characters are
        // spelled out and put back afterwards, or it would show up as text.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        write_terminal_copy(core::show_control_characters(text) + "\n");
    });
    console->set_level(log_level::INFO);
    // Stored before the file is tried, so a failure to open the log still leaves the terminal
    // handler to attach.
    ours.push_back(console);
    try {
        auto file = std::make_shared<FileHandler>(get_log_dir() + "/VT_Upgrade.log");
        file->set_level(log_level::DEBUG);
        file->set_formatter(
            std::make_shared<PatternFormatter>("%(asctime)s %(levelname)s %(name)s: %(message)s"));
        ours.push_back(file);
    } catch (const std::system_error&) {
        // The run goes on with the terminal alone.
    }
    // Attached last, once levels and formatter are set, so no record passes through a
    // half-configured handler.
    for (const auto& handler : ours) package.add_handler(handler);
}

}  // namespace kora_installer::utils::infrastructure
