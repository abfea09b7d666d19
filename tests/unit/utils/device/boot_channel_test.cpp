/*
 * Checks how a card's boot channel is found, reset and listened to, with a temporary directory in
 * place of /dev and ordinary files or FIFOs as the channel's misc and console nodes. Mapping reads
 * the PCI address from misc; a reset writes a command into misc; a capture opens the console,
 * resets the card, logs the raw bytes and takes the firmware versions from them. The fixture
 * redirects the device directory and shortens the read window, and has to put both back because
 * they outlast a single test.
 */
#include "kora_installer/utils/device/boot_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::device {
namespace {

namespace fs = std::filesystem;
using kora_installer::testing::read_file;

// Mixes line-end styles and puts bytes that are not UTF-8 between the two version lines, so
// parsing has to cope with both and the log can be compared byte for byte.
const std::string kBootText =
    "NOTICE:  BL2: v2.2(release):4.9.3-12-gabc\r\n"
    "boot \xff\xfe noise\n"
    "UEFI firmware (version Ventaro:4.9.3-7-g1f2 built at 10:01)\n";

TEST(BootChannelText, MiscAddressAndConsoleVersions) {
    // The first DEV_NAME line wins, and the address keeps its letter case.
    EXPECT_EQ(parse_misc_pci_address("X 1\nDEV_NAME   pcie-0000:0A:00.1\nDEV_NAME pcie-0000:0b:00.0\n"),
              "0000:0A:00.1");
    // An address without the PCI domain in front is not accepted.
    EXPECT_EQ(parse_misc_pci_address("DEV_NAME pcie-03:00.0\n"), std::nullopt);

    const auto both = parse_console_versions(kBootText);
    EXPECT_EQ(both.atf, "4.9.3-12-gabc");
    EXPECT_EQ(both.uefi, "4.9.3-7-g1f2");
    // "." stops at the line end, so the release tag must stand on the BL2 line itself.
    const auto none = parse_console_versions("BL2: v2\n(release):4.9\nUEFI firmware (version Ventaro:4.9)");
    EXPECT_EQ(none.atf, std::nullopt);
    // The UEFI version is not taken here because no " built" part follows it.
    EXPECT_EQ(none.uefi, std::nullopt);

    TbusDeviceMap channels;
    channels.set("0000:0A:00.1", "tbus1");
    // The lookup ignores letter case, but the function number after the dot must agree.
    EXPECT_EQ(find_tbus_device(channels, "0000:0a:00.1"), "tbus1");
    EXPECT_EQ(find_tbus_device(channels, "0000:0a:00.0"), std::nullopt);
}

class BootChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        set_tbus_device_dir_for_tests(dev_.path().string());
        // In seconds. A test that waits out the window stays quick.
        set_console_read_window_for_tests(0.3);
    }
    // The setters change state outside the fixture, so whatever is not restored here would leak
    // into later tests of the same process. The blocking flag is reset as well, though a single
    // test sets it.
    void TearDown() override {
        set_tbus_device_dir_for_tests("/dev");
        set_console_read_window_for_tests(45);
        set_console_reads_blocking_for_tests(false);
    }
    // By default creates an empty misc file, which lets a test see whether a reset wrote into it.
    // Passing std::nullopt leaves misc out, so opening it fails.
    fs::path channel(const std::string& name, const std::optional<std::string>& misc = std::string()) {
        const fs::path dir = dev_.path() / name;
        fs::create_directories(dir);
        if (misc) std::ofstream(dir / "misc", std::ios::binary) << *misc;
        return dir;
    }
    // Skips the run's own log, so what remains are the copies of misc and the console captures, at
    // whatever depth they lie.
    std::vector<fs::path> log_files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(logs_.path()))
            if (entry.is_regular_file() && entry.path().filename() != "VT_Upgrade.log")
                files.push_back(entry.path());
        return files;
    }
    kora_installer::testing::TempDir dev_;
    kora_installer::testing::RunLogDir logs_;
};

TEST_F(BootChannel, MapsEveryReadableChannelAndReportsTheOthers) {
    // Covers a good channel, one without a name, two naming the same function in different case,
    // one with an invalid byte, one without misc, and a node whose name does not start with
    // "tbus". The nameless channel and the foreign node are expected to be passed over silently.
    channel("tbus0", "DEV_NAME pcie-0000:03:00.0\n");
    channel("tbus1", "no name here\n");
    channel("tbus2", "DEV_NAME\tpcie-0000:AF:00.0\n");
    channel("tbus3", "DEV_NAME pcie-0000:af:00.0\n");
    channel("tbus4", "DEV_NAME pcie-0000:05:00.0\xff\n");
    channel("tbus5", std::nullopt);
    channel("tty0", "DEV_NAME pcie-0000:09:00.0\n");
    // An old time and an unusual mode show that the copy carries the source's attributes; a fresh
    // file could hardly have both by chance.
    fs::last_write_time(dev_.path() / "tbus4" / "misc",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));
    fs::permissions(dev_.path() / "tbus4" / "misc", fs::perms(0640));
    // Of two channels that report one function, the one the listing gives later holds it.
    std::string later_af;
    // Relies on the directory being listed in the same order here and inside map_tbus_devices(),
    // which holds while nothing changes it in between.
    for (const auto& entry : fs::directory_iterator(dev_.path())) {
        const auto name = entry.path().filename().string();
        if (name == "tbus2" || name == "tbus3") later_af = name;
    }

    kora_installer::testing::CapturedStdout out;
    const TbusDeviceMap channels = map_tbus_devices();

    // One entry for 03:00.0, and one for the two channels that share af:00.0.
    EXPECT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels.get("0000:03:00.0") ? *channels.get("0000:03:00.0") : "", "tbus0");
    EXPECT_EQ(find_tbus_device(channels, "0000:af:00.0"), later_af);
    // The message names /dev whatever directory is in use. Position 26 is a zero-based byte
    // offset: "DEV_NAME pcie-" takes 14 bytes and the address 12.
    EXPECT_NE(
        out.text().find("ERROR: Error reading from /dev/tbus4/misc: 'utf-8' codec can't decode byte 0xff in "
                        "position 26: invalid start byte\n"),
        std::string::npos)
        << out.text();
    // The system error, in contrast, carries the real path.
    EXPECT_NE(
        out.text().find("ERROR: Error reading from /dev/tbus5/misc: [Errno 2] No such file or directory: '" +
                        (dev_.path() / "tbus5" / "misc").string() + "'\n"),
        std::string::npos)
        << out.text();
    const std::string printed = out.text();
    // One line for each of the two failures, so the nameless channel caused no output.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    // Only the copy of the channel that failed after copying stays, with the source's mode and times.
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("VT_tbus4_misc_"));
    EXPECT_EQ(read_file(files[0]), read_file(dev_.path() / "tbus4" / "misc"));
    EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(files[0]), fs::last_write_time(dev_.path() / "tbus4" / "misc"));
}

TEST_F(BootChannel, AChannelWhoseCopyCannotBeWrittenHasNoEntry) {
    channel("tbus0", "DEV_NAME pcie-0000:03:00.0\n");
    // With the log directory gone, the copy of misc cannot be made. Although misc itself is
    // readable, the channel must then be left out of the map.
    fs::remove_all(logs_.path());
    kora_installer::testing::CapturedStdout out;
    EXPECT_TRUE(map_tbus_devices().empty());
    EXPECT_TRUE(out.text().starts_with("ERROR: Error reading from /dev/tbus0/misc: [Errno 2]")) << out.text();
}

TEST_F(BootChannel, ResetWritesIntoMiscOnlyWhenThereIsAChannel) {
    const fs::path dir = channel("tbus0", "DEV_NAME pcie-0000:03:00.0\n");
    kora_installer::testing::CapturedStdout out;
    // No channel and an empty channel name are handled alike: a notice is printed and nothing is
    // written.
    reset_boot_channel("0000:03:00.0", std::nullopt);
    reset_boot_channel("0000:03:00.0", std::string());
    EXPECT_EQ(out.text(),
              "No tbus device available for 0000:03:00.0\nNo tbus device available for 0000:03:00.0\n");

    reset_boot_channel("0000:03:00.0", std::string("tbus0"));
    // The command replaces the earlier content of misc, so the old DEV_NAME line is gone.
    EXPECT_EQ(read_file(dir / "misc"), "SW_RESET 1\n");

    // A name that would change the command stays one word, and its failure is reported.
    reset_boot_channel("0000:03:00.0", std::string("tbus9; touch x"));
    EXPECT_NE(out.text().find("ERROR: Failed to reset VT device 0000:03:00.0: "), std::string::npos);
    // Had a shell split the name at the semicolon, the second command would have created this file
    // in the current directory.
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(BootChannel, CaptureKeepsEveryConsoleByteAndReadsTheVersions) {
    const fs::path dir = channel("tbus0");
    // An ordinary file holds the whole boot text from the start, so this test needs no timing.
    std::ofstream(dir / "console", std::ios::binary) << kBootText;
    kora_installer::testing::CapturedStdout out;

    const auto versions = capture_console_versions("0000:03:00.0", std::string("tbus0"));

    EXPECT_EQ(versions.atf, "4.9.3-12-gabc");
    EXPECT_EQ(versions.uefi, "4.9.3-7-g1f2");
    // A capture resets the card itself; the caller does not do it first.
    EXPECT_EQ(read_file(dir / "misc"), "SW_RESET 1\n");
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    // Colons in the address become underscores in directory and file names, while the dot stays.
    EXPECT_EQ(files[0].parent_path().filename(), "VT_0000_03_00.0_logs");
    EXPECT_TRUE(files[0].filename().string().starts_with("VT_0000_03_00.0_tbus0_console_")) << files[0];
    // The log receives the raw bytes, including the carriage return and those that are not UTF-8.
    EXPECT_EQ(read_file(files[0]), kBootText);
    EXPECT_EQ(out.text(), "");
}

TEST_F(BootChannel, CaptureFollowsAConsoleThatPrintsAfterTheReset) {
    // The 117 bytes go out in six pieces with 30 ms pauses, about 0.2 s in total. The usual 0.3 s
    // would leave too little room on a busy machine.
    set_console_read_window_for_tests(1.5);
    const fs::path dir = channel("tbus0");
    // A FIFO delivers bytes as they are written, so the capture has to wait for more instead of
    // finding the text complete.
    ASSERT_EQ(::mkfifo((dir / "console").c_str(), 0600), 0);
    // Stands in for the card: it boots once the reset reaches misc, printing in pieces with pauses.
    std::thread card([&] {
        // Bounds the wait for the reset, so that join() below returns even if the capture never
        // writes into misc.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read_file(dir / "misc").empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Opened for reading too, like a console device that is always there: a capture that has
        // already ended cannot turn the card's last pieces into a SIGPIPE.
        const int console = ::open((dir / "console").c_str(), O_RDWR | O_CLOEXEC);
        // The cut at byte 40 falls before the last letter of the first version, "4.9.3-12-gabc".
        // Parsing single pieces would lose it; they have to be joined first.
        for (std::size_t pos = 0; console >= 0 && pos < kBootText.size(); pos += 20) {
            const std::string piece = kBootText.substr(pos, 20);
            if (::write(console, piece.data(), piece.size()) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (console >= 0) ::close(console);
    });
    const auto versions = capture_console_versions("0000:03:00.0", std::string("tbus0"));
    // Must come before the ASSERT below: leaving the test early with a thread still joinable would
    // call std::terminate, and the thread also uses local variables by reference.
    card.join();
    EXPECT_EQ(versions.atf, "4.9.3-12-gabc");
    EXPECT_EQ(versions.uefi, "4.9.3-7-g1f2");
    ASSERT_EQ(log_files().size(), 1u);
    EXPECT_EQ(read_file(log_files()[0]), kBootText);
}

// A console that never answers a read (its node ignores O_NONBLOCK, and the card says nothing): the capture
// still ends with its window, and the card was reset all the same.
TEST_F(BootChannel, CaptureOfAConsoleThatNeverAnswersEndsWithItsWindow) {
    const fs::path dir = channel("tbus0");
    ASSERT_EQ(::mkfifo((dir / "console").c_str(), 0600), 0);
    // A writer that never writes: the console opens, and a read of it waits.
    const int card = ::open((dir / "console").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(card, 0);
    // Makes a read of the empty FIFO wait for data, which O_NONBLOCK would otherwise prevent.
    // TearDown clears the flag again.
    set_console_reads_blocking_for_tests(true);
    kora_installer::testing::CapturedStdout out;
    const auto start = std::chrono::steady_clock::now();

    const auto versions = capture_console_versions("0000:03:00.0", std::string("tbus0"));

    // The window is 0.3 s. The bound leaves slack for a slow machine yet stays far below the 45 s
    // used outside the tests.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Ends the read still under way, so the capture's thread lets go of the files.
    ::close(card);
    EXPECT_EQ(versions.atf, std::nullopt);
    EXPECT_EQ(versions.uefi, std::nullopt);
    EXPECT_EQ(read_file(dir / "misc"), "SW_RESET 1\n");
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(log_files().size(), 1u);
    // The log file exists even though no byte arrived.
    EXPECT_EQ(read_file(log_files()[0]), "");
}

TEST_F(BootChannel, CaptureWithoutChannelOrConsoleResetsNothing) {
    const fs::path dir = channel("tbus0");
    kora_installer::testing::CapturedStdout out;

    // Two different failures: no channel name at all, and a channel whose console node is missing.
    // Both return empty versions and print one error line instead of throwing.
    const auto without_channel = capture_console_versions("0000:03:00.0", std::nullopt);
    const auto without_console = capture_console_versions("0000:03:00.0", std::string("tbus0"));

    EXPECT_EQ(without_channel.atf, std::nullopt);
    EXPECT_EQ(without_console.uefi, std::nullopt);
    EXPECT_EQ(out.text(),
              "ERROR: Error processing console output: No tbus device available for 0000:03:00.0\n"
              "ERROR: Error processing console output: [Errno 2] No such file or directory: '" +
                  (dir / "console").string() + "'\n");
    // Shows the order inside the capture: the console must open before the reset is sent, because
    // a card reset with nobody listening would boot unrecorded.
    EXPECT_EQ(read_file(dir / "misc"), "");
    EXPECT_TRUE(log_files().empty());
    // A missing name must not be turned into text and used as a path.
    EXPECT_FALSE(fs::exists(dev_.path() / "None"));
}

}  // namespace
}  // namespace kora_installer::utils::device
