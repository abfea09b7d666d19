#include "kora_installer/utils/redfish/version_gate.hpp"

#include <fmt/format.h>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {
namespace {

// "\z" rather than "$": a version text with a line break inside is not one the BMC reports.
const core::Regex& version_re() {
    static const core::Regex re(R"(^VT4-(?P<major>\d+)\.(?P<minor>\d+)-(?P<patch>\d+)(?:-(?P<build>.+))?\z)");
    return re;
}

// The digits of a group as a number; a run of digits too long for one is no version a BMC reports.
std::optional<long long> number(const std::optional<std::string>& digits) {
    if (!digits) return std::nullopt;
    const auto value = core::parse_int(*digits);
    if (!value) return std::nullopt;
    return static_cast<long long>(*value);
}

}  // namespace

std::string VT4Version::text() const {
    if (!raw.empty()) return raw;
    return fmt::format("VT4-{}.{}-{}", major, minor, patch);
}

VT4Version parse_vt4_version(const std::optional<std::string>& s) {
    if (!s || s->empty()) throw VersionGateError("empty BMC FW version: " + repr(s));
    // Python-style strip() would also take Unicode blanks; the BMC sends ASCII, and the grammar refuses
    // anything else in the text anyway.
    const auto match = version_re().match(core::strip(*s));
    const auto unrecognized = [&] { return VersionGateError("unrecognized VT4 FW version: " + repr(s)); };
    if (!match) throw unrecognized();
    const auto major = number(match->group(1));
    const auto minor = number(match->group(2));
    const auto patch = number(match->group(3));
    if (!major || !minor || !patch) throw unrecognized();
    return VT4Version{*major, *minor, *patch, match->group(4).value_or(""), *s};
}

VT4Version parse_threshold(std::string_view s) {
    if (core::starts_with(s, "VT4-")) return parse_vt4_version(std::string(s));
    return parse_vt4_version("VT4-" + std::string(s));
}

VT4Version require_min_bmc_version(const std::optional<std::string>& actual, std::string_view minimum) {
    auto a = parse_vt4_version(actual);
    const auto m = parse_threshold(minimum);
    if (a < m) {
        throw VersionGateError(fmt::format(
            "BMC FW {} is below required minimum {}; Boot Source Override and ZorvexChassis.Reset require "
            "VT4-26.04-3+",
            repr(actual), repr(std::optional<std::string>(minimum))));
    }
    return a;
}

}  // namespace kora_installer::utils::redfish
