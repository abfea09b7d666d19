#include "kora_installer/utils/device/boot_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/bounded_call.hpp"
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/deadline.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {
namespace {

using infrastructure::print;

std::string g_tbus_device_dir = "/dev";
double g_console_read_window = core::CONSOLE_READ_TIMEOUT;

constexpr std::size_t kConsoleChunk = 1024;
constexpr auto kIdlePause = std::chrono::milliseconds(10);
// Bounds one wait for console data, so the user's interrupt is seen within it.
constexpr auto kLongestPoll = std::chrono::milliseconds(100);
// How long a boot-channel node may take to answer: as long as a "cat" of it through the command runner,
// and as the install's watch gives each of its reads.
constexpr int kNodeAnswerLimit = core::DEFAULT_TIMEOUT;
// Beyond the capture window, for the capture's last read and write to end.
constexpr double kCaptureEndGrace = 1.0;

std::atomic<int> g_console_open_flags{O_RDONLY | O_NONBLOCK};

// An operating-system or decoding failure, already in the text the console line shows.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

Descriptor open_or_throw(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) throw Failure(core::os_error_text(errno, path));
    return Descriptor(fd);
}

void write_or_throw(int fd, std::string_view bytes, const std::string& path) {
    if (const int error = core::write_all(fd, bytes); error != 0)
        throw Failure(core::os_error_text(error, path));
}

// The misc file may be a character device, so it is copied by reading it, not by a file-system copy; the
// copy keeps the source's permission bits and times as a backup copy would.
void copy_keeping_mode_and_times(const std::string& source, const std::string& target) {
    const Descriptor in = open_or_throw(source, O_RDONLY);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) throw Failure(core::os_error_text(errno, source));
    const Descriptor out = open_or_throw(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw Failure(core::os_error_text(errno, source));
        if (count == 0) break;
        write_or_throw(out.get(), std::string_view(buffer, static_cast<std::size_t>(count)), target);
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::fchmod(out.get(), status.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
        throw Failure(core::os_error_text(errno, target));
}

std::string utf8_error_text(std::string_view bytes, std::size_t position) {
    const auto lead = static_cast<unsigned char>(bytes[position]);
    const char* reason = "invalid continuation byte";
    if (lead < 0xC2 || lead > 0xF4) {
        reason = "invalid start byte";
    } else if (core::incomplete_utf8_tail(bytes) == bytes.size() - position) {
        reason = "unexpected end of data";
    }
    char text[128];
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", lead,
                  position, reason);
    return text;
}

// The misc file read whole and strictly: a channel whose file is not text is not trusted for the map.
std::string read_text_or_throw(const std::string& path) {
    const core::FileText file = core::read_whole_file(path);
    if (!file.text) throw Failure(core::os_error_text(file.error, path));
    if (const auto bad = core::first_invalid_utf8(*file.text))
        throw Failure(utf8_error_text(*file.text, *bad));
    return *file.text;
}

// A channel left hung by an earlier run blocks whoever opens or reads its nodes, in the kernel, where
// neither a time-out nor the user's interrupt reaches. So `call` runs on the node's own thread, shared with
// every other bounded call on that node (the install's watch among them), and its caller gives up at the
// node's limit; a node that never answers keeps that one thread, and a later call joins the one still
// under way for what is left of its limit instead of waiting anew, and then says that the node is still
// not answering. The interrupt ends the caller at once.
std::string answered_within_limit(const std::string& node, const std::function<core::CommandResult()>& call) {
    const core::BoundedCall answer = core::call_within(node, call, kNodeAnswerLimit);
    if (core::interrupt_requested()) throw core::Interrupted{};
    if (!answer.result) throw Failure(core::no_answer_text(answer, kNodeAnswerLimit));
    if (answer.result->status != 0) throw Failure(answer.result->output);
    return answer.result->output;
}

std::optional<std::string> channel_pci_address(const std::string& name) {
    const std::string source = g_tbus_device_dir + "/" + name + "/misc";
    const std::string copy =
        infrastructure::get_log_dir() + "/VT_" + name + "_misc_" + infrastructure::local_timestamp();
    const std::string text = answered_within_limit(source, [source, copy] {
        copy_keeping_mode_and_times(source, copy);
        return core::CommandResult{read_text_or_throw(source), 0};
    });
    const auto address = parse_misc_pci_address(text);
    if (::unlink(copy.c_str()) != 0) throw Failure(core::os_error_text(errno, copy));
    return address;
}

// The console and the capture file of one capture. They belong to the capture's calls on the console's
// thread: a console that never answers a read keeps them open there after the capture has ended.
struct ConsoleCapture {
    ConsoleCapture(const std::string& console_path, const std::string& capture_path)
        // Non-blocking from the start: opening a channel without a writer must not hang the capture.
        : console(open_or_throw(console_path, g_console_open_flags.load())),
          capture(open_or_throw(capture_path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}

    Descriptor console;
    Descriptor capture;
};

// Copies the console into the capture file until the window ends. Waiting for data goes through poll();
// at the end of the input for now (a plain file, a channel without writer) a short pause keeps the loop
// from spinning.
void capture_console(int console, int capture, const std::string& capture_path,
                     const core::Deadline& window) {
    char buffer[kConsoleChunk];
    while (!window.passed()) {
        if (core::interrupt_requested()) throw core::Interrupted{};
        const ssize_t count = ::read(console, buffer, sizeof buffer);
        if (count > 0) {
            write_or_throw(capture, std::string_view(buffer, static_cast<std::size_t>(count)), capture_path);
        } else if (count == 0) {
            std::this_thread::sleep_for(window.slice(kIdlePause));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd wanted = {console, POLLIN, 0};
            const auto wait = std::max<std::chrono::milliseconds>(
                std::chrono::ceil<std::chrono::milliseconds>(window.slice(kLongestPoll)),
                std::chrono::milliseconds(1));
            ::poll(&wanted, 1, static_cast<int>(wait.count()));
        } else if (errno != EINTR) {
            throw Failure(core::os_error_text(errno));
        }
    }
}

}  // namespace

std::optional<std::string> parse_misc_pci_address(std::string_view misc_text) {
    static const core::Regex dev_name(
        R"(DEV_NAME\s+pcie-([\da-fA-F]{4}:[\da-fA-F]{2}:[\da-fA-F]{2}\.[0-9]))");
    const auto match = dev_name.search(misc_text);
    if (!match) return std::nullopt;
    return match->group(1);
}

bool same_pci_address(std::string_view a, std::string_view b) {
    return core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

std::optional<std::string> find_tbus_device(const TbusDeviceMap& channels, std::string_view pci_address) {
    for (const auto& [address, name] : channels) {
        if (same_pci_address(address, pci_address)) return name;
    }
    return std::nullopt;
}

ConsoleVersions parse_console_versions(std::string_view console_text) {
    static const core::Regex atf(R"(BL2:.+\(release\):([\w.-]+))");
    static const core::Regex uefi(R"(UEFI firmware\s+\(version Ventaro:([\w.-]+)\s)");
    ConsoleVersions versions;
    if (const auto match = atf.search(console_text)) versions.atf = match->group(1);
    if (const auto match = uefi.search(console_text)) versions.uefi = match->group(1);
    return versions;
}

TbusDeviceMap map_tbus_devices() {
    TbusDeviceMap channels;
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(g_tbus_device_dir, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("tbus")) names.push_back(std::move(name));
    }
    if (error)
        print("ERROR: Error reading from " + g_tbus_device_dir + "/: " + core::os_error_text(error.value()));
    for (const auto& name : names) {
        try {
            const auto address = channel_pci_address(name);
            if (!address) continue;
            // Addresses that differ only in the case of their hex digits name the same function.
            for (auto it = channels.begin(); it != channels.end(); ++it) {
                if (same_pci_address(it->first, *address)) {
                    channels.erase(it->first);
                    break;
                }
            }
            channels.set(*address, name);
        } catch (const std::exception& failure) {
            print("ERROR: Error reading from /dev/" + name + "/misc: " + failure.what());
        }
    }
    return channels;
}

void reset_boot_channel(std::string_view pci_address, const std::optional<std::string>& tbus_device) {
    if (!tbus_device || tbus_device->empty()) {
        print("No tbus device available for " + std::string(pci_address));
        return;
    }
    const std::string misc = g_tbus_device_dir + "/" + *tbus_device + "/misc";
    const auto result = core::run_command("echo 'SW_RESET 1' > " + core::shell_quote(misc));
    if (result.status != 0)
        print("ERROR: Failed to reset VT device " + std::string(pci_address) + ": " + result.output);
}

ConsoleVersions capture_console_versions(std::string_view pci_address,
                                         const std::optional<std::string>& tbus_device) {
    if (!tbus_device || tbus_device->empty()) {
        print("ERROR: Error processing console output: No tbus device available for " +
              std::string(pci_address));
        return {};
    }
    const std::string console_path = g_tbus_device_dir + "/" + *tbus_device + "/console";
    const std::string folder = infrastructure::get_log_dir() + "/" + card_log_folder_name(pci_address);
    std::filesystem::create_directories(folder);
    const std::string capture_path = folder + "/VT_" + core::replace_all(pci_address, ":", "_") + "_" +
                                     *tbus_device + "_console_" + infrastructure::local_timestamp() + ".log";
    try {
        // Both calls run on the console's thread, one after the other, so only that thread touches `files`.
        const auto files = std::make_shared<std::unique_ptr<ConsoleCapture>>();
        answered_within_limit(console_path, [files, console_path, capture_path] {
            *files = std::make_unique<ConsoleCapture>(console_path, capture_path);
            return core::CommandResult{};
        });
        // The console is open before the reset, so the capture holds the card's boot from its start.
        reset_boot_channel(pci_address, tbus_device);
        const core::Deadline window(g_console_read_window);
        const core::BoundedCall copied = core::call_within(
            console_path,
            [files, capture_path, window] {
                capture_console((*files)->console.get(), (*files)->capture.get(), capture_path, window);
                files->reset();
                return core::CommandResult{};
            },
            window.seconds_left(g_console_read_window) + kCaptureEndGrace);
        if (core::interrupt_requested()) throw core::Interrupted{};
        // A console still held in a read when the window is over has said all it said in the window.
        if (copied.result && copied.result->status != 0) throw Failure(copied.result->output);
        const core::FileText captured = core::read_whole_file(capture_path);
        if (!captured.text) throw Failure(core::os_error_text(captured.error, capture_path));
        return parse_console_versions(core::decode_utf8_ignore(*captured.text));
    } catch (const std::exception& failure) {
        print("ERROR: Error processing console output: " + std::string(failure.what()));
        return {};
    }
}

std::string tbus_device_dir() {
    return g_tbus_device_dir;
}

void set_tbus_device_dir_for_tests(const std::string& dir) {
    g_tbus_device_dir = dir;
}

void set_console_read_window_for_tests(double seconds) {
    g_console_read_window = seconds;
}

void set_console_reads_blocking_for_tests(bool blocking) {
    g_console_open_flags = O_RDONLY | (blocking ? 0 : O_NONBLOCK);
}

}  // namespace kora_installer::utils::device
