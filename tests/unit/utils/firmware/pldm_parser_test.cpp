/*
 * Tests the parsing layers from whole packages down to single decoding rules. Sample packages are
 * compared with results stored in expected.json; the other tests build a package in memory, change
 * one aspect and parse the bytes. The parser walks header, device records and component table in
 * that order, each stage starting at the offset where the previous one ended, so a wrong length
 * early on shows up as wrong components later. Truncation, version decoding and the choice of the
 * NIC component have their own tests.
 */
#include "kora_installer/utils/firmware/pldm_parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/pldm_package_file.hpp"
#include "support/pldm_package_builder.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace fs = std::filesystem;
using testing::PldmPackageBuilder;
using testing::TestComponent;
using testing::TestDeviceRecord;

const fs::path kPldmData = fs::path(KORA_TESTDATA_DIR) / "pldm";
// UTF-8 form of U+FFFD, the replacement character expected wherever version bytes can't be
// decoded.
const std::string kFffd = "\xEF\xBF\xBD";

// The result maps a package file name either to an "error" text or to a "package_version" and a
// "components" array. Malformed JSON throws and fails the calling test.
nlohmann::json load_expected() {
    std::ifstream in(kPldmData / "expected.json");
    return nlohmann::json::parse(in);
}

// at() throws on a missing key, so an incomplete expectation fails the test instead of matching a
// default value.
void expect_component_matches(const ComponentInfo& actual, const nlohmann::json& expected) {
    EXPECT_EQ(actual.index, expected.at("index").get<std::size_t>());
    EXPECT_EQ(actual.classification, expected.at("classification").get<std::uint16_t>());
    EXPECT_EQ(actual.identifier, expected.at("identifier").get<std::uint16_t>());
    EXPECT_EQ(actual.comparison_stamp, expected.at("comparison_stamp").get<std::uint32_t>());
    EXPECT_EQ(actual.options, expected.at("options").get<std::uint16_t>());
    EXPECT_EQ(actual.activation_method, expected.at("activation_method").get<std::uint16_t>());
    EXPECT_EQ(actual.location_offset, expected.at("location_offset").get<std::uint32_t>());
    EXPECT_EQ(actual.size, expected.at("size").get<std::uint32_t>());
    EXPECT_EQ(actual.version, expected.at("version").get<std::string>());
}

TEST(PldmTestdata, EveryPackageParsesAsTheIndependentWalkFoundIt) {
    // Has to be a named object: items() in the loop below refers to it and would dangle on a
    // temporary.
    const nlohmann::json expected = load_expected();
    std::set<std::string> packages;
    for (const auto& entry : fs::directory_iterator(kPldmData)) {
        // The directory also holds expected.json, so the extension decides what counts as a
        // package.
        if (entry.path().extension() == ".fwpkg") packages.insert(entry.path().filename().string());
    }
    std::set<std::string> covered;
    for (const auto& [name, want] : expected.items()) {
        SCOPED_TRACE(name);
        covered.insert(name);
        const core::MappedFile file = map_pldm_file((kPldmData / name).string());
        // For an expected failure the exact message must match. The continue matters because such
        // an entry is not read for components.
        if (want.contains("error")) {
            try {
                _parse_package(file.bytes());
                ADD_FAILURE() << "parsed without error";
            } catch (const PldmError& error) {
                EXPECT_EQ(error.what(), want.at("error").get<std::string>());
            }
            continue;
        }
        const PldmPackage package = _parse_package(file.bytes());
        EXPECT_EQ(package.package_version, want.at("package_version").get<std::string>());
        const auto& components = want.at("components");
        // Stops the test on a count mismatch, as the loop below indexes the parsed list by the
        // expected length.
        ASSERT_EQ(package.components.size(), components.size());
        for (std::size_t i = 0; i < components.size(); ++i)
            expect_component_matches(package.components[i], components[i]);
    }
    // Comparing the sets catches a package added to the directory without an entry in
    // expected.json, which the loop alone would skip silently.
    EXPECT_EQ(covered, packages) << "every package in the directory has an expected result";
}

TEST(PldmTestdata, ErrorsHaveTheirKinds) {
    // The sample comparison looks at messages through the base class; here the concrete exception
    // types are checked.
    const auto bytes = [](const char* name) {
        std::ifstream in(kPldmData / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_THROW(_parse_package(bytes("foreign-rev13.fwpkg")), PldmValueError);
    EXPECT_THROW(_parse_package(bytes("truncated-in-component.fwpkg")), PldmTruncatedError);
}

// A minimal valid package that selects a NIC component. It is returned by value, so each test can
// alter its own copy.
PldmPackageBuilder one_nic_package() {
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.version = "32.47.1026", .image = "IMAGE"}};
    return builder;
}

TEST(PldmHeader, BothIdentifierFormsReadAlike) {
    PldmPackageBuilder mixed = one_nic_package();
    mixed.uuid = std::string(PLDM_UUID_MIXED_ENDIAN);
    // Component equality includes the image offset, so the identifier form must not shift anything
    // after it.
    EXPECT_EQ(_parse_package(mixed.build()).components, _parse_package(one_nic_package().build()).components);
    EXPECT_TRUE(_is_valid_pldm_uuid(PLDM_UUID_RFC4122));
    EXPECT_TRUE(_is_valid_pldm_uuid(PLDM_UUID_MIXED_ENDIAN));
    // A 15-byte prefix of a valid identifier must not be accepted as a match.
    EXPECT_FALSE(_is_valid_pldm_uuid(PLDM_UUID_RFC4122.substr(0, 15)));
}

TEST(PldmHeader, OtherIdentifiersAreRejectedShowingTheBytesRead) {
    // At most the first 16 bytes are shown, in lowercase hex, so "tail" is missing from the last
    // message. Input shorter than an identifier counts as a mismatch, not as truncation.
    const struct {
        std::string data;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"0123456789", "30313233343536373839"},
        // The DSP0267 1.1 identifier.
        {std::string("\x12\x44\xD2\x64\x8D\x7D\x47\x18\xA1\x03\x3C\x7C\xDC\x57\xE1\xAB") + "tail",
         "1244d2648d7d4718a1033c7cdc57e1ab"},
    };
    for (const auto& c : cases) {
        try {
            _parse_pldm_header(c.data);
            ADD_FAILURE() << c.shown;
        } catch (const PldmValueError& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid PLDM package: UUID mismatch (got " + c.shown + ")");
        }
    }
}

TEST(PldmHeader, OnlyTheFieldsTheWalkNeedsAreRead) {
    PldmPackageBuilder builder = one_nic_package();
    // The header size and format revision set here don't fit the package, yet parsing must succeed
    // because the walk relies on neither.
    builder.header_size = 0xFFFF;
    builder.format_revision = 4;
    // Bits are rounded up to whole bytes: 9 gives (9 + 7) / 8 = 2. For 65535 the sum is 65542,
    // which no longer fits in 16 bits, and the result is 8192.
    for (const auto& [bits, bytes] : {std::pair{0, 0}, {8, 1}, {9, 2}, {12, 2}, {65535, 8192}}) {
        builder.bitmap_bit_length = static_cast<std::uint16_t>(bits);
        const std::string data = builder.build();
        const PldmHeader header = _parse_pldm_header(data);
        EXPECT_EQ(header.bitmap_byte_length, static_cast<std::size_t>(bytes)) << bits;
        // The header has 36 fixed bytes followed by the version string, and the offset points just
        // past both, to the device records.
        EXPECT_EQ(header.offset, 36 + builder.package_version.size());
        EXPECT_EQ(header.package_version, "PKG-1.0");
        // A full parse must reach the same component for each bitmap width, which fails if the
        // width isn't carried into the record walk.
        EXPECT_EQ(_parse_package(data).components.at(0).version, "32.47.1026") << bits;
    }
}

TEST(PldmHeader, DataEndingInTheFixedFieldsIsTruncatedButAShortVersionIsCut) {
    const std::string data = one_nic_package().build();
    // Sixteen bytes are enough for the identifier to match, so from there up to 35 bytes the
    // failure is truncation.
    for (std::size_t length = 16; length < 36; ++length) {
        EXPECT_THROW(_parse_pldm_header(data.substr(0, length)), PldmTruncatedError) << length;
    }
    // 39 bytes leave 3 of the 7 version bytes. The text is cut to "PKG", but the offset still
    // advances by the declared length to 43, past the end of this data.
    const PldmHeader header = _parse_pldm_header(data.substr(0, 39));
    EXPECT_EQ(header.package_version, "PKG");
    EXPECT_EQ(header.offset, 36 + 7u);
}

TEST(PldmVersionString, DecodesByStringTypeWithPythonReplacement) {
    // Types 1 and 2 decode as UTF-8, 3 and 4 as little-endian UTF-16, 5 as big-endian UTF-16, and
    // the remaining types here as ASCII. An incomplete UTF-8 sequence gives one replacement
    // character, while ASCII gives one per high byte: C3 A9 is a single letter for type 2 but two
    // replacements for type 255. Strings with NULs carry explicit lengths, and literals are split
    // where a following hex digit would extend the escape.
    const struct {
        std::string raw;
        int type;
        std::string text;
    } cases[] = {
        {"1.2.3", 1, "1.2.3"},
        {std::string("1.2.3\0\0", 7), 2, "1.2.3"},
        {std::string("a\0b\0", 4), 2, std::string("a\0b", 3)},  // only trailing NULs go
        {"\xC3\xA9t\xE9", 2, "\xC3\xA9t" + kFffd},
        {"\xE2\x82", 1, kFffd},
        {std::string("2\x00.\x00"
                     "1\x00\x00\x00\x00\x00",
                     10),
         4, "2.1"},
        {std::string("\xFF\xFE"
                     "A\x00",
                     4),
         3,
         "\xEF\xBB\xBF"
         "A"},  // a byte-order mark stays
        {std::string("A\x00"
                     "B",
                     3),
         4, "A" + kFffd},
        {std::string("\x00"
                     "A\x00\xE9",
                     4),
         5, "A\xC3\xA9"},
        {std::string("\xD8\x3D\xDE\x00", 4), 5, "\xF0\x9F\x98\x80"},
        {"v\xE9", 0, "v" + kFffd},
        {"v\x80\xFF", 7, "v" + kFffd + kFffd},
        {"\xC3\xA9", 255, kFffd + kFffd},
        {std::string("\0\0", 2), 1, ""},
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_decode_version_string(c.raw, static_cast<std::uint8_t>(c.type)), c.text)
            << c.type << " " << c.raw;
    }
}

TEST(PldmDeviceRecords, AreWalkedByTheirFieldsNotTheirRecordLength) {
    PldmPackageBuilder builder = one_nic_package();
    builder.bitmap_bit_length = 12;
    // Both record lengths are wrong, so a walk that jumped by them would miss the component table.
    // The 300-byte descriptor has a length that doesn't fit in one byte, and 12 bitmap bits take 2
    // bytes in each record.
    builder.devices = {
        TestDeviceRecord{
            .descriptors = {"ab", "", std::string(300, 'x')}, .package_data = "data", .record_length = 7},
        TestDeviceRecord{.descriptors = {}, .image_set_version = "", .record_length = 0xFFFF},
    };
    const PldmPackage package = _parse_package(builder.build());
    ASSERT_EQ(package.components.size(), 1u);
    EXPECT_EQ(package.components[0].version, "32.47.1026");

    // Without records just the one-byte count is consumed, so the component table starts at offset
    // + 1.
    builder.devices.clear();
    const std::string data = builder.build();
    const PldmHeader header = _parse_pldm_header(data);
    EXPECT_EQ(_parse_device_records(data, header.offset, header.bitmap_byte_length), header.offset + 1);
}

TEST(PldmComponents, EveryFieldIsReadInTableOrder) {
    PldmPackageBuilder builder;
    // Field values differ from one another, and the stamp has four different bytes, so swapped
    // fields or a wrong byte order would be noticed.
    builder.components = {
        TestComponent{.classification = 0xFFFF,
                      .identifier = 0x1234,
                      .comparison_stamp = 0x01020304,
                      .options = 0x8001,
                      .activation_method = 0x0040,
                      .version_type = 5,
                      .version = std::string("\x00"
                                             "A",
                                             2),
                      .image = "xyz"},
        TestComponent{.classification = 13,
                      .identifier = 28,
                      .version = "",
                      .size = 0xFFFFFFFF,
                      .location_offset = 0xFFFFFFFF},
    };
    const std::string data = builder.build();
    const PldmPackage package = _parse_package(data);
    ASSERT_EQ(package.components.size(), 2u);
    // "xyz" is the only image data and ends the package, so it starts 3 bytes before the end.
    const std::size_t first_image = data.size() - 3;
    EXPECT_EQ(package.components[0], (ComponentInfo{0, 0xFFFF, 0x1234, 0x01020304, 0x8001, 0x0040,
                                                    static_cast<std::uint32_t>(first_image), 3, "A"}));
    // An offset and size far beyond the data are reported as stored: parsing doesn't check image
    // ranges, extraction does. The extra parentheses keep the commas in the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(package.components[1],
              (ComponentInfo{1, 13, 28, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, ""}));
}

TEST(PldmComponents, AVersionRunningPastTheEndIsCutButACutEntryFails) {
    PldmPackageBuilder builder;
    builder.components = {TestComponent{.version = "abcdef"}};
    const std::string data = builder.metadata();
    // Four bytes follow the 6-byte version in the metadata, hence the two subtractions. Keeping 2
    // version bytes yields "ab" and keeping none an empty version, but losing one byte more cuts
    // the entry's fixed fields and throws.
    const std::size_t version_start = data.size() - 4 - 6;
    EXPECT_EQ(_parse_package(data.substr(0, version_start + 2)).components.at(0).version, "ab");
    EXPECT_EQ(_parse_package(data.substr(0, version_start)).components.at(0).version, "");
    EXPECT_THROW(_parse_package(data.substr(0, version_start - 1)), PldmTruncatedError);
}

TEST(PldmPackage, EveryPrefixOfAPackageParsesOrFailsCleanly) {
    PldmPackageBuilder builder = one_nic_package();
    builder.devices.push_back(TestDeviceRecord{.descriptors = {"d1", "d2"}, .package_data = "pd"});
    builder.components.push_back(TestComponent{.classification = 13, .identifier = 7, .version = "v2"});
    const std::string data = builder.metadata();
    // A prefix may parse, for instance when the cut falls inside the last version. Otherwise it
    // must raise one of the two expected types, and a value error is allowed only below 16 bytes,
    // where the identifier is incomplete. Anything else escapes and fails the test.
    for (std::size_t length = 0; length < data.size(); ++length) {
        try {
            _parse_package(data.substr(0, length));
        } catch (const PldmTruncatedError&) {
        } catch (const PldmValueError&) {
            EXPECT_LT(length, 16u);
        }
    }
    EXPECT_EQ(_parse_package(data).components.size(), 2u);
}

TEST(ComponentInfoDerived, ClassificationNamesAndSizes) {
    const auto with = [](std::uint16_t classification, std::uint32_t size) {
        return ComponentInfo{0, classification, 1, 0, 0, 0, 0, size, ""};
    };
    // Classifications without a name appear as four uppercase hex digits.
    for (const auto& [classification, name] : {std::pair<std::uint16_t, const char*>{10, "Firmware"},
                                               {13, "Software Bundle"},
                                               {1, "0x0001"},
                                               {0x1C, "0x001C"},
                                               {65535, "0xFFFF"}}) {
        EXPECT_EQ(with(classification, 0).classification_name(), name);
    }
    // One MB is 1048576 bytes and the value isn't rounded: 4096 / 1048576 is exactly 0.00390625.
    // Rounding to two decimals belongs to the report.
    for (const auto& [size, text] : {std::pair<std::uint32_t, const char*>{1048576, "1.0"},
                                     {524288, "0.5"},
                                     {1572864, "1.5"},
                                     {0, "0.0"},
                                     {4096, "0.00390625"}}) {
        EXPECT_EQ(core::python_float_repr(with(10, size).size_mb()), text);
    }
}

TEST(FindNicFwComponent, IdentifierOneFirstThenTheFirstSoftwareBundle) {
    const auto component = [](std::size_t index, std::uint16_t classification, std::uint16_t identifier) {
        return ComponentInfo{index, classification, identifier, 0, 0, 0, 0, 0, ""};
    };
    // Identifier 1 wins even when a software bundle (classification 13) stands before it, as in
    // the first case, which picks index 1. Among equal candidates the earlier one is taken, and
    // with neither kind present there is no result.
    const struct {
        std::vector<ComponentInfo> components;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {{component(0, 13, 5), component(1, 10, 1)}, 1},
        {{component(0, 10, 1), component(1, 13, 5)}, 0},
        {{component(0, 10, 2), component(1, 13, 5), component(2, 13, 6)}, 1},
        {{component(0, 10, 1), component(1, 10, 1)}, 0},
        {{component(0, 10, 0x10), component(1, 10, 0x1C)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto nic = _find_nic_fw_component(c.components);
        // Must stop the test on a mismatch, because c.chosen is dereferenced below after checking
        // nic alone.
        ASSERT_EQ(nic.has_value(), c.chosen.has_value());
        if (nic) {
            EXPECT_EQ(nic->index, *c.chosen);
        }
    }
}

}  // namespace
}  // namespace kora_installer::utils::firmware
