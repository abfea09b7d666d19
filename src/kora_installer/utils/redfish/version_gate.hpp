// The BMC firmware version gate. Boot Source Override and the maker's Arm reset action work only from a
// given BMC firmware release on, so the ISO install refuses an older BMC before it writes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kora_installer::utils::redfish {

// The minimum the ISO install asks for.
inline constexpr std::string_view MIN_BMC_VERSION = "26.04-3";

// "VT4-" major "." minor "-" patch, with an optional "-" build suffix. Only the three numbers take part
// in equality and ordering.
struct VT4Version {
    long long major = 0;
    long long minor = 0;
    long long patch = 0;
    std::string build;  // the suffix without its "-", empty when there is none
    std::string raw;    // the text as it was passed in, blanks included; empty when built from numbers

    std::tuple<long long, long long, long long> tuple() const { return {major, minor, patch}; }
    // `raw` when it is set, else "VT4-<major>.<minor>-<patch>" in plain decimal.
    std::string text() const;

    friend bool operator==(const VT4Version& a, const VT4Version& b) { return a.tuple() == b.tuple(); }
    friend auto operator<=>(const VT4Version& a, const VT4Version& b) { return a.tuple() <=> b.tuple(); }
};

// The version as the BMC reports it; blanks around it are allowed. Throws VersionGateError
// "empty BMC FW version: None" for an absent version, "empty BMC FW version: ''" for an empty one and
// "unrecognized VT4 FW version: '<text>'" for anything outside the grammar.
VT4Version parse_vt4_version(const std::optional<std::string>& s);

// A minimum, written with or without the "VT4-" prefix.
VT4Version parse_threshold(std::string_view s);

// Returns the parsed `actual`; throws VersionGateError when it is older than `minimum`.
VT4Version require_min_bmc_version(const std::optional<std::string>& actual, std::string_view minimum);

}  // namespace kora_installer::utils::redfish
