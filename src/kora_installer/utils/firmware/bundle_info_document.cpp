/*
 * Turns the text of the information document into target versions without touching files or the
 * shared version table. The text goes through a UTF-8 check, then the JSON parser, then a walk
 * over the members that tests each shape before using it. The walk writes straight into the
 * result, so an error midway leaves the earlier members in place beside the error line, and a
 * caller has to look at both.
 */
#include "kora_installer/utils/firmware/bundle_info_document.hpp"

#include <nlohmann/json.hpp>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::firmware {

namespace {

using nlohmann::json;

// A document or member of another shape than the information document has.
class ShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string member_label(std::size_t index) {
    return "\"Members\"[" + std::to_string(index) + "]";
}

// A missing key gives empty text, which store_members skips, while a value of another type, null
// included, ends the walk with a ShapeError.
std::string member_text(const json& member, const char* key, std::size_t index) {
    const auto found = member.find(key);
    if (found == member.end()) return "";
    if (!found->is_string()) {
        throw ShapeError(member_label(index) + " \"" + key + "\" is not a text but " + found->type_name());
    }
    return found->get<std::string>();
}

// Version "24.10" of a member named "X_BMC_FW" is stored as "VT-24.10". The CEC rule needs the
// exact name, so any other CEC member keeps its version unchanged.
std::string stored_version(const std::string& name, const std::string& version) {
    if (core::contains(name, "BMC_FW")) return "VT-" + version;
    if (name == "VT3_CEC_FW") return version + "_n02";
    return version;
}

void store_members(const json& document, TargetVersions& versions) {
    if (!document.is_object())
        throw ShapeError(std::string("the document is not an object but ") + document.type_name());
    const auto members = document.find("Members");
    // A document without members is no error: the result is empty and carries no error line.
    if (members == document.end()) return;
    if (!members->is_array())
        throw ShapeError(std::string("\"Members\" is not an array but ") + members->type_name());
    for (std::size_t index = 0; index < members->size(); ++index) {
        const json& member = (*members)[index];
        if (!member.is_object())
            throw ShapeError(member_label(index) + " is not an object but " + member.type_name());
        const std::string name = member_text(member, "Name", index);
        const std::string version = member_text(member, "Version", index);
        if (name.empty() || version.empty()) continue;
        versions.set(name, stored_version(name, version));
    }
}

}  // namespace

BundleInfoVersions parse_bundle_info_document(std::string_view text) {
    BundleInfoVersions result;
    // Tested before parsing so that bad bytes give this fixed line instead of the parser's own
    // message.
    if (!core::is_valid_utf8(text)) {
        result.error_line = "Error processing info-v0 file: the document is not UTF-8 text";
        return result;
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        result.error_line = std::string("Error parsing JSON in info-v0: ") + error.what();
        return result;
    }
    try {
        store_members(document, result.versions);
    } catch (const ShapeError& error) {
        result.error_line = std::string("Error processing info-v0 file: ") + error.what();
    }
    return result;
}

}  // namespace kora_installer::utils::firmware
