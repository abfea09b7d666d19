/*
 * Points the binding code at a temporary directory laid out like the sysfs PCI tree and checks
 * which addresses are written to the driver's bind file. Sysfs builds that tree and collects the
 * writes on a reader thread. A test adds functions, binds the card and then calls finish, which
 * stops the thread and returns the record. The directory override outlives the objects that rely
 * on it, so it has to be set back to /sys/bus/pci when a test ends.
 */
#include "kora_installer/utils/device/device_state_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::device {
namespace {

namespace fs = std::filesystem;

// A sysfs PCI tree whose bind file is a pipe, so every address written into it is recorded in order.
// The reader holds the pipe open for reading and writing: it never sees an end of file between two
// writers, and no writer can find the pipe without a reader and die of SIGPIPE.
class Sysfs {
  public:
    // The order matters: the folders must exist before the pipe is made in them, and the pipe must
    // be open before the thread starts reading it.
    Sysfs() {
        fs::create_directories(root() / "devices");
        fs::create_directories(driver());
        if (::mkfifo((driver() / "bind").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        // On Linux, opening a pipe for reading and writing returns at once, while opening it just
        // for reading would wait here for a writer.
        pipe_ = ::open((driver() / "bind").c_str(), O_RDWR | O_CLOEXEC);
        if (pipe_ < 0) throw std::runtime_error("open bind pipe");
        set_sysfs_pci_dir_for_tests(root().string());
        // The thread uses this object through the captured pointer, so the object has to stay in
        // place until the thread is joined.
        reader_ = std::thread([this] {
            std::string pending;
            char chunk[256];
            for (;;) {
                const ssize_t got = ::read(pipe_, chunk, sizeof chunk);
                if (got <= 0) return;
                pending.append(chunk, static_cast<std::size_t>(got));
                // One read may bring several lines or part of one. Complete lines are cut off the
                // front and the rest waits in pending, so "0000:03" followed by ":00.0\n" is
                // recorded as one address.
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    // The marker is what ends the loop, because a pipe held open for writing by
                    // its own reader reports no end of file.
                    if (line == "END") return;
                    written_ += line;
                    written_ += '\n';
                }
            }
        });
    }
    ~Sysfs() {
        // The thread is no longer joinable after finish, so a test that already called it does not
        // send the marker twice. Joining comes before the pipe is closed, as the thread may still
        // be reading from it.
        if (reader_.joinable()) finish();
        ::close(pipe_);
        set_sysfs_pci_dir_for_tests("/sys/bus/pci");
    }
    // The two kinds of binding leave different traces: "vtnet_core" puts an entry for the address
    // under the driver, and "other" puts a driver entry under the device. An empty string creates
    // the device with neither.
    void function(const std::string& address, const std::string& bound_to = "") const {
        fs::create_directories(root() / "devices" / address);
        if (bound_to == "vtnet_core") fs::create_directories(driver() / address);
        if (bound_to == "other") fs::create_directories(root() / "devices" / address / "driver");
    }
    // Everything written into the bind file.
    std::string finish() {
        // The temporary stream closes at the end of this statement, which flushes the marker to
        // the pipe before the join below waits for it. This can be done once per object.
        std::ofstream(driver() / "bind") << "END\n";
        reader_.join();
        return written_;
    }
    fs::path root() const { return dir_.path() / "pci"; }
    fs::path driver() const { return root() / "drivers" / "vtnet_core"; }

  private:
    // Members are destroyed in reverse order, so the directory goes last, after the thread and its
    // record.
    kora_installer::testing::TempDir dir_;
    int pipe_ = -1;
    std::thread reader_;
    std::string written_;
};

TEST(DeviceStateManager, BindsOnlyTheFunctionsWithoutDriver) {
    struct Case {
        const char* name;
        const char* card;
        std::vector<std::pair<std::string, std::string>> functions;  // address, bound to
        std::string binds;
    };
    // The function digit of the card's address is replaced by 0 and 1, so 0000:03:00.2 leads to
    // binds of .0 and .1. Function 1 is tried when its device entry exists, but function 0 is
    // tried even without one, as the last row shows.
    const std::vector<Case> cases = {
        {"both unbound, any function digit",
         "0000:03:00.2",
         {{"0000:03:00.0", ""}, {"0000:03:00.1", ""}},
         "0000:03:00.0\n0000:03:00.1\n"},
        {"single port", "0000:03:00.0", {{"0000:03:00.0", ""}}, "0000:03:00.0\n"},
        {"both bound", "0000:03:00.0", {{"0000:03:00.0", "vtnet_core"}, {"0000:03:00.1", "other"}}, ""},
        {"only function 1 bound",
         "0000:03:00.0",
         {{"0000:03:00.0", ""}, {"0000:03:00.1", "other"}},
         "0000:03:00.0\n"},
        {"function 0 missing is still bound", "0000:03:00.0", {}, "0000:03:00.0\n"},
    };
    for (const auto& c : cases) {
        // Each case needs its own tree, because finish ends the reader and leftover device entries
        // would change the next case.
        Sysfs sysfs;
        for (const auto& [address, bound_to] : c.functions) sysfs.function(address, bound_to);
        VTDevice card(c.card, "vt3");
        kora_installer::testing::CapturedStdout out;
        card.bind_device();
        EXPECT_EQ(sysfs.finish(), c.binds) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
    }
}

TEST(DeviceStateManager, AFailedBindIsReportedAndTheNextFunctionStillHandled) {
    kora_installer::testing::TempDir dir;
    fs::create_directories(dir.path() / "devices" / "0000:03:00.1");
    // A directory stands where the bind file belongs, so opening it for writing fails whatever
    // rights the test runs with.
    fs::create_directories(dir.path() / "drivers" / "vtnet_core" / "bind");  // cannot be written
    set_sysfs_pci_dir_for_tests(dir.path().string());
    VTDevice card("0000:03:00.0", "vt3");
    kora_installer::testing::CapturedStdout out;
    DeviceStateManager manager(card);
    EXPECT_EQ(manager.vt_pci_address(), "0000:03:00.0");
    manager.bind_device();
    set_sysfs_pci_dir_for_tests("/sys/bus/pci");
    const std::string printed = out.text();
    // Just the start of each warning is compared, since the text after the colon gives the cause.
    // Finding both warnings shows that a failure on function 0 does not stop the attempt on
    // function 1.
    EXPECT_NE(printed.find("WARN: Failed to bind device 0000:03:00.0: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("WARN: Failed to bind device 0000:03:00.1: "), std::string::npos) << printed;
}

TEST(DeviceStateManager, TheAddressIsOneLiteralWord) {
    Sysfs sysfs;
    // The address holds a blank and a command substitution. It must reach the bind file character
    // for character, and no file named hacked may appear. Function 1 has no device entry, so a
    // single line is expected.
    VTDevice card("0000:03:$(touch hacked) 00.0", "vt3");
    DeviceStateManager(card).bind_device();
    EXPECT_EQ(sysfs.finish(), "0000:03:$(touch hacked) 00.0\n");
    EXPECT_FALSE(fs::exists("hacked"));
}

}  // namespace
}  // namespace kora_installer::utils::device
