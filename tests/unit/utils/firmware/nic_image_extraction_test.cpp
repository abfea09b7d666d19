/*
 * Runs NIC image extraction against sample packages and packages built in memory, then compares
 * the returned path, the version and the written bytes with values fixed in the tests. Built
 * packages are saved to a temporary directory first, because the extractor takes file paths.
 * Failure cases compare the full error text and check that no output directory appeared, which
 * ties down the order of work: find the component, check its range and file name, then create
 * directories and write. The last tests call the file name rule directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <filesystem>

#include <fstream>

#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "support/file_text.hpp"
#include "support/pldm_package_builder.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace fs = std::filesystem;
using testing::PldmPackageBuilder;
using testing::TempDir;
using testing::TestComponent;

const fs::path kPldmData = fs::path(KORA_TESTDATA_DIR) / "pldm";

using testing::read_file;

// The count check makes a range that runs past the end of the file fail here, instead of comparing
// an image with the NUL bytes the buffer was filled with.
std::string read_range(const fs::path& path, std::streamoff offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), size);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// extractor can open the file on the next line. The parent directory must already exist.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Turns the outcome into one comparable string, with "no error" standing for success. Exceptions
// outside the PldmError family pass through and fail the test.
std::string error_of(const std::string& pldm_file, const std::string& output_dir) {
    try {
        extract_nic_fw_from_pldm(pldm_file, output_dir);
    } catch (const PldmError& error) {
        return error.what();
    }
    return "no error";
}

TEST(ExtractNicFw, CutsTheImageByteExactFromEachSamplePackage) {
    // Offsets and sizes are literals, so a parser that misreads the component table can't agree
    // with itself. For vt4-bundle.fwpkg the image is bytes 229 to 4324, that is 229 + 4096 - 1.
    const struct {
        const char* package;
        std::uint32_t offset;
        std::size_t size;
        const char* version;
        bool signed_image;
    } cases[] = {
        {"vt4-bundle.fwpkg", 229, 4096, "32.47.1026", false},
        {"vt4-nic-with-signature.fwpkg", 124, 3000, "32.47.1026", true},
        {"vt4-software-bundle-only.fwpkg", 398, 700, "B-2", false},  // chosen by classification 13
        {"utf16-mixed-endian.fwpkg", 166, 100, "32.1.5", false},
    };
    const std::string signature("DVFW\x13\x57\x9B\xDF\x24\x68\xAC\xE0\x0F\x1E\x2D\x3C", 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        TempDir out;
        const auto [path, version] =
            extract_nic_fw_from_pldm((kPldmData / c.package).string(), out.path().string());
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(path, (out.path() / ("nic_fw_" + std::string(c.version) + ".bin")).string());
        const std::string image = read_file(path);
        EXPECT_EQ(image, read_range(kPldmData / c.package, c.offset, c.size));
        // The image is written as the package holds it: a signature is neither added nor removed here.
        EXPECT_EQ(image.substr(0, 16) == signature, c.signed_image);
    }
}

TEST(ExtractNicFw, AnImageEndingAtTheEndOfTheFileIsTakenOneByteMoreIsNot) {
    TempDir dir;
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.version = "1.0", .image = "ABCDEFGH"}};
    write_file(dir.path() / "exact.fwpkg", builder.build());
    const auto [path, version] =
        extract_nic_fw_from_pldm((dir.path() / "exact.fwpkg").string(), (dir.path() / "a").string());
    EXPECT_EQ(read_file(path), "ABCDEFGH");

    // Changes the recorded size while the image keeps its 8 bytes. The data starts at
    // package.size() - 8, so a size of 9 ends one byte past the file, where 8 ended exactly on it.
    builder.components[0].size = 9;
    const std::string package = builder.build();
    write_file(dir.path() / "over.fwpkg", package);
    const std::uint32_t offset = static_cast<std::uint32_t>(package.size() - 8);
    EXPECT_EQ(error_of((dir.path() / "over.fwpkg").string(), (dir.path() / "b").string()),
              fmt::format("NIC FW component data extends beyond file (offset=0x{:X}, size=9, file_size={})",
                          offset, package.size()));
    // The range check has to come before the output directory is created.
    EXPECT_FALSE(fs::exists(dir.path() / "b"));

    // Both fields hold the largest 32-bit value, so their true sum, 8589934590, needs a wider
    // type. The file size expected below can come from the previous build because only fixed-width
    // fields changed.
    builder.components[0].location_offset = 0xFFFFFFFF;
    builder.components[0].size = 0xFFFFFFFF;
    write_file(dir.path() / "wrap.fwpkg", builder.build());
    EXPECT_EQ(error_of((dir.path() / "wrap.fwpkg").string(), (dir.path() / "c").string()),
              fmt::format("NIC FW component data extends beyond file (offset=0xFFFFFFFF, size=4294967295, "
                          "file_size={})",
                          package.size()));
}

TEST(ExtractNicFw, FailuresNameTheirCauseAndWriteNothing) {
    TempDir dir;
    // All cases share this path, so a directory left by one failure would also show up in the
    // checks after it.
    const std::string out = (dir.path() / "out").string();
    PldmPackageBuilder builder;
    // Neither identifier is 1 and neither component counts as a software bundle, so nothing is
    // selected and the error lists what was found. With no components at all, the list is left out
    // of the message.
    builder.components = {TestComponent{.identifier = 0x10, .version = "A", .image = "a"},
                          TestComponent{.identifier = 0x1C, .version = "B", .image = "b"}};
    write_file(dir.path() / "two.fwpkg", builder.build());
    builder.components.clear();
    write_file(dir.path() / "none.fwpkg", builder.build());
    const struct {
        std::string package;
        std::string error;
    } cases[] = {
        {(dir.path() / "missing.fwpkg").string(),
         "PLDM file not found: " + (dir.path() / "missing.fwpkg").string()},
        {"", "PLDM file not found: "},
        {(dir.path() / "two.fwpkg").string(),
         "No NIC FW component found in PLDM package. Found components: [0] ID=0x0010 ver=A, [1] ID=0x001C "
         "ver=B"},
        {(dir.path() / "none.fwpkg").string(), "No NIC FW component found in PLDM package."},
        {(kPldmData / "foreign-3-devices.fwpkg").string(),
         "No NIC FW component found in PLDM package. Found components: [0] ID=0x0064 ver=VersionString5, "
         "[1] ID=0x00C8 ver=VersionString6, [2] ID=0x012C ver=VersionString7"},
        {(kPldmData / "empty.fwpkg").string(), "Invalid PLDM package: UUID mismatch (got )"},
        {(kPldmData / "truncated-in-component.fwpkg").string(),
         "truncated: a fixed-width field lies past the end of the data"},
        {dir.path().string(), "[Errno 21] Is a directory: '" + dir.path().string() + "'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.package, out), c.error);
        EXPECT_FALSE(fs::exists(out)) << c.package;
    }
    // error_of catches the base class and compares text, so the exact exception type needs its own
    // check.
    EXPECT_THROW(extract_nic_fw_from_pldm("", out), PldmFileNotFoundError);
}

TEST(ExtractNicFw, CreatesMissingDirectoriesAndReplacesAnOldImage) {
    TempDir dir;
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.version = "28.45 1000/rc", .image = "new"}};
    write_file(dir.path() / "p.fwpkg", builder.build());
    const fs::path out = dir.path() / "one" / "two";
    fs::create_directories(out);
    // The old file is longer than the new 3-byte image; writing over it without truncating would
    // leave its tail behind and fail the content check.
    write_file(out / "nic_fw_28.45_1000_rc.bin", "old contents, longer");
    // The trailing slash must not show up as a doubled separator in the returned path. The version
    // comes back unchanged, while the file name has its space and slash replaced.
    const auto [path, version] =
        extract_nic_fw_from_pldm((dir.path() / "p.fwpkg").string(), out.string() + "/");
    EXPECT_EQ(path, (out / "nic_fw_28.45_1000_rc.bin").string());
    EXPECT_EQ(version, "28.45 1000/rc");
    EXPECT_EQ(read_file(path), "new");

    // Neither x nor y exists yet, so both levels must be created. A zero-byte image still produces
    // a file.
    const fs::path fresh = dir.path() / "x" / "y";
    builder.components = {TestComponent{.version = "", .image = ""}};
    write_file(dir.path() / "empty-image.fwpkg", builder.build());
    const auto [empty_path, empty_version] =
        extract_nic_fw_from_pldm((dir.path() / "empty-image.fwpkg").string(), fresh.string());
    EXPECT_EQ(empty_path, (fresh / "nic_fw_.bin").string());
    EXPECT_EQ(fs::file_size(empty_path), 0u);
}

TEST(ExtractNicFw, AnOutputDirectoryThatCannotBeMadeIsTheSystemsError) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // The parent is a regular file, so creating the directory fails with ENOTDIR, which is 20 on
    // Linux. The error must keep both the number and the path.
    const std::string out = (dir.path() / "file" / "sub").string();
    try {
        extract_nic_fw_from_pldm((kPldmData / "vt4-bundle.fwpkg").string(), out);
        ADD_FAILURE();
    } catch (const PldmFileError& error) {
        EXPECT_EQ(error.error_number(), ENOTDIR);
        EXPECT_EQ(std::string(error.what()), "[Errno 20] Not a directory: '" + out + "'");
    }
}

TEST(NicFwFileName, KeepsVersionsInsideTheDirectoryAndReadable) {
    // Separators, spaces and control characters become underscores, while dots, backslashes and
    // other UTF-8 text stay. Without a slash, ".." is just part of a longer name and can't climb
    // out of the directory. The control character case gives its length because it contains a NUL,
    // and its literal is split so that the "d" isn't read as part of the \x7f escape.
    const struct {
        std::string version;
        std::string name;
    } cases[] = {
        {"32.47.1026", "nic_fw_32.47.1026.bin"},
        {"28.45 1000/rc", "nic_fw_28.45_1000_rc.bin"},
        {"../../etc/passwd", "nic_fw_.._.._etc_passwd.bin"},
        {"..", "nic_fw_...bin"},
        {std::string("a\0b\tc\x7f"
                     "d\ne",
                     9),
         "nic_fw_a_b_c_d_e.bin"},
        {"x\xC2\x85y\xC2\xA0z", "nic_fw_x_y\xC2\xA0z.bin"},  // C1 control NEL goes, no-break space stays
        {"v\xEF\xBF\xBD\\1", "nic_fw_v\xEF\xBF\xBD\\1.bin"},
        {"", "nic_fw_.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(nic_fw_file_name(c.version), c.name) << c.version;
}

TEST(NicFwFileName, ANameBeyondNameMaxIsRefusedBeforeAnythingIsWritten) {
    // The prefix takes 7 bytes and the suffix 4, so 244 version bytes reach exactly 255 and 245
    // give 256.
    EXPECT_EQ(nic_fw_file_name(std::string(244, 'v')).size(), 255u);
    try {
        nic_fw_file_name(std::string(245, 'v'));
        ADD_FAILURE();
    } catch (const PldmValueError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "NIC FW image file name too long (256 bytes, limit 255): nic_fw_" + std::string(245, 'v') +
                      ".bin");
    }
    // 85 invalid bytes decode to 85 three-byte replacement characters.
    TempDir dir;
    // The limit applies to the decoded name: 85 * 3 + 11 = 266 bytes, although the raw version
    // would have fitted with 96.
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.version = std::string(85, '\xFF'), .image = "img"}};
    write_file(dir.path() / "p.fwpkg", builder.build());
    EXPECT_THROW(extract_nic_fw_from_pldm((dir.path() / "p.fwpkg").string(), (dir.path() / "out").string()),
                 PldmValueError);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace kora_installer::utils::firmware
