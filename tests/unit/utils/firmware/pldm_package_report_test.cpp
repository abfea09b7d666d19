/*
 * Checks the text that print_pldm_info writes to standard output, character by character where
 * layout matters. Each test starts a capture before the call and reads it afterwards. A sample
 * package fixes the complete report, a built one covers column padding and large numbers, and the
 * last test covers a package without a NIC image and a file that can't be opened.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "support/captured_stdout.hpp"
#include "support/pldm_package_builder.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace fs = std::filesystem;
using testing::CapturedStdout;
using testing::PldmPackageBuilder;
using testing::TempDir;
using testing::TestComponent;

// Widths here must match the component rows exactly, since the full report is compared as one
// string.
const std::string kHeader =
    "  Idx  ID       Classification     Version                                   Size";
const std::string kRule = "  ---  --       ----------------   ---------------------------------   ----------";

TEST(PrintPldmInfo, ReportsASamplePackage) {
    const std::string path = (fs::path(KORA_TESTDATA_DIR) / "pldm" / "vt4-bundle.fwpkg").string();
    CapturedStdout out;
    print_pldm_info(path);
    // Sizes in MB are rounded, so 7,909 bytes print as 0.0 and 4,096 as 0.00; the exact byte
    // counts stand beside them. The offset 0xE5 is 229 in decimal.
    EXPECT_EQ(
        out.text(),
        "\n"
        "PLDM Package: " +
            path + "\n" +
            "  File Size:      0.0 MB (7,909 bytes)\n"
            "  Pkg Version:    VT4-FW-2026.10-1\n"
            "  Components:     4\n"
            "\n" +
            kHeader + "\n" + kRule + "\n" +
            "  [0]  0x0001  Firmware           32.47.1026                              0.00 MB <-- NIC FW\n"
            "  [1]  0x001C  Firmware           VT4-26.04-5                             0.00 MB\n"
            "  [2]  0x0030  Firmware           4.12.0-33                               0.00 MB\n"
            "  [3]  0xFF00  Firmware           00.02.0195.0000_n02                     0.00 MB\n"
            "\n"
            "  NIC FW Component:\n"
            "    Version:  32.47.1026\n"
            "    Size:     0.00 MB (4,096 bytes)\n"
            "    Offset:   0x000000E5\n");
}

TEST(PrintPldmInfo, PadsByCodePointsAndGroupsLargeSizes) {
    TempDir dir;
    PldmPackageBuilder builder;
    // Classification 6 has no name and prints as hex. No component has identifier 1, so the
    // software bundle is marked as the NIC image. Its version is 5 code points but 7 bytes, so
    // padding by bytes would pull the size column two places left.
    builder.components = {
        TestComponent{.classification = 6, .identifier = 2, .version = "x", .image = "ab"},
        TestComponent{.classification = 13,
                      .identifier = 0x10,
                      .version = "\xC3\xA9t\xC3\xA9-1",
                      .image = std::string(4u << 20, 'n')},
    };
    const std::string package = builder.build();
    std::ofstream((dir.path() / "p.fwpkg").string(), std::ios::binary) << package;
    CapturedStdout out;
    print_pldm_info((dir.path() / "p.fwpkg").string());
    const auto lines = core::split(out.text(), "\n");
    // The report has 15 line breaks, and splitting leaves an empty piece after the last one. The
    // assertion stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[2],
              fmt::format("  File Size:      4.0 MB ({} bytes)", fmt::group_digits(package.size())));
    EXPECT_EQ(lines[8], "  [0]  0x0002  0x0006             x                                       0.00 MB");
    EXPECT_EQ(lines[9],
              "  [1]  0x0010  Software Bundle    \xC3\xA9t\xC3\xA9-1                                   4.00 "
              "MB <-- NIC FW");
    EXPECT_EQ(lines[12], "    Version:  \xC3\xA9t\xC3\xA9-1");
    EXPECT_EQ(lines[13], "    Size:     4.00 MB (4,194,304 bytes)");
    // The 4 MiB image is the last thing in the package, so its offset is the package size minus
    // 4194304.
    EXPECT_EQ(lines[14], fmt::format("    Offset:   0x{:08X}", package.size() - (4u << 20)));
}

TEST(PrintPldmInfo, WarnsWithoutANicImageAndFailsOnAnUnreadableFile) {
    TempDir dir;
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.identifier = 0x1000, .version = "A", .image = "a"}};
    std::ofstream((dir.path() / "p.fwpkg").string(), std::ios::binary) << builder.build();
    {
        CapturedStdout out;
        print_pldm_info((dir.path() / "p.fwpkg").string());
        EXPECT_TRUE(core::ends_with(out.text(),
                                    "0.00 MB\n\n  WARNING: No NIC FW component identified in this package\n"))
            << out.text();
    }
    CapturedStdout out;
    const std::string missing = (dir.path() / "missing.fwpkg").string();
    try {
        print_pldm_info(missing);
        ADD_FAILURE();
    } catch (const PldmFileError& error) {
        // Reporting keeps the system's error text for a missing file, unlike extraction, which
        // says "PLDM file not found".
        EXPECT_EQ(std::string(error.what()), "[Errno 2] No such file or directory: '" + missing + "'");
    }
    // The file must be opened before the first line is printed, or a failure would leave half a
    // report.
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace kora_installer::utils::firmware
