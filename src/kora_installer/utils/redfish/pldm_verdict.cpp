/*
 * Turns what a BMC reports about a staging into verdicts and readable lines, sending no request
 * itself. One side reads the task's messages, for the summary and for failure details; the other
 * compares version slots with the targets. Both message readers use the same failure test on the
 * message id, so a message labelled FAILED in the summary also counts as a failure in the verdict.
 * The texts returned are raw, and the caller has to escape them before showing them.
 */
#include "kora_installer/utils/redfish/pldm_verdict.hpp"

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/constants.hpp"

namespace kora_installer::utils::redfish {
namespace {

// A text member of a message; missing, null, empty or of another type counts as the empty text.
std::string text_member(const Json& message, std::string_view key) {
    if (!message.is_object()) return {};
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The result is only searched for hints and not shown, so the unscrubbed form is used: scrubbing
// could alter the words being looked for. A text goes in without quotes.
std::string argument_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : repr_as_received(value);
}

// The message's text and arguments in lower case, where the skip hint is looked for.
std::string lower_text(const Json& message, const std::string& text) {
    std::vector<std::string> args;
    if (message.is_object()) {
        const auto it = message.find("MessageArgs");
        if (it != message.end() && it->is_array()) {
            for (const auto& arg : *it) args.push_back(argument_text(arg));
        }
    }
    // Hints compared with this result must themselves be in lower case, or they cannot match.
    return core::to_lower_ascii(text + " " + core::join(args, " "));
}

}  // namespace

// An absent or empty version matches nothing, not even another absent one, so two unknowns do not
// pass for equal. Surrounding whitespace is ignored: "1.2 " matches "1.2".
bool versions_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b || a->empty() || b->empty()) return false;
    return core::strip(*a) == core::strip(*b);
}

// Looks for the marker anywhere in the name, and the first hit wins. "FW_ERoT_BMC_0" gives
// "ERoT/CEC", because it does not contain "FW_BMC" as a whole.
std::string component_label(std::string_view raw) {
    if (core::contains(raw, "FW_CPU")) return "SoC";
    if (core::contains(raw, "FW_NIC")) return "NIC";
    if (core::contains(raw, "FW_BMC")) return "BMC";
    if (core::contains(raw, "FW_ERoT")) return "ERoT/CEC";
    return raw.empty() ? "component" : std::string(raw);
}

// Gives an array in every case, so a task without usable messages reads as one with none.
Json task_messages(const Json& task) {
    if (!task.is_object()) return Json::array();
    const auto it = task.find("Messages");
    if (it == task.end() || !it->is_array()) return Json::array();
    return *it;
}

// Lines are keyed by component, so a later message about the same component replaces the earlier
// outcome. Messages that fit no case are left out.
std::vector<std::string> staging_summary_lines(const Json& messages) {
    static const core::Regex component_re(FW_COMPONENT_ID_PATTERN);
    static const core::Regex image_re(IMAGE_VERSION_PATTERN);
    core::OrderedMap<std::string, std::string> lines;
    if (!messages.is_array()) return {};
    std::size_t position = 0;
    for (const auto& message : messages) {
        // Counted before any message is passed over, so the index is the position in the full
        // list.
        const std::size_t index = position++;
        const std::string id = text_member(message, "MessageId");
        const std::string text = text_member(message, "Message");
        const std::string lower = lower_text(message, text);
        std::string phrase;
        // The order of the tests matters: a failure id wins over any wording in the text, and the
        // skip hint wins over a staged id.
        if (is_known_failure_message_id(id)) {
            phrase = "FAILED";
        } else if (core::contains(lower, PLDM_SKIP_IDENTICAL_HINT)) {
            phrase = std::string(SKIP_IDENTICAL_PHRASE);
        } else if (is_pldm_staged_message_id(id) || core::contains(lower, "successfully updated")) {
            const auto version = image_re.search(text);
            phrase = version ? "staged " + *version->group(1) : "staged";
        } else {
            continue;
        }
        const auto component = component_re.search(text);
        std::string key;
        if (component) {
            key = component->text();
        } else {
            // A message naming no component gets a key of its own, such as "#2" for the third
            // message; with a shared key these lines would overwrite one another.
            key = "#";
            key += std::to_string(index);
        }
        lines.set(key, component_label(component ? component->text() : "") + ": " + phrase);
    }
    std::vector<std::string> out;
    for (const auto& [key, line] : lines) out.push_back(line);
    return out;
}

// Each failure gives its text, or its id when the text is empty. Absent means no failure was
// found, so a present result holds at least one.
std::optional<std::string> failed_message_details(const Json& messages) {
    std::vector<std::string> details;
    if (!messages.is_array()) return std::nullopt;
    for (const auto& message : messages) {
        const std::string id = text_member(message, "MessageId");
        if (!is_known_failure_message_id(id)) continue;
        const std::string text = text_member(message, "Message");
        details.push_back(!text.empty() ? text : !id.empty() ? id : "failed");
    }
    if (details.empty()) return std::nullopt;
    return core::join(details, "; ");
}

// Pending is tested before running, and a component that merely runs its target goes into neither
// list. For target 2.0: pending 2.0 is staged, running 2.0 with nothing pending is left out,
// running 1.0 with nothing pending is not staged. A component missing from the versions counts as
// not staged.
ComponentStaging judge_components(const PldmTargets& targets, const FwVersions& versions) {
    ComponentStaging result;
    for (const auto& [key, target] : targets) {
        const FwSlots* slots = versions.get(key);
        const FwSlots empty;
        const FwSlots& found = slots ? *slots : empty;
        if (versions_match(found.pending, target)) {
            result.staged.push_back(key);
        } else if (!versions_match(found.running, target)) {
            result.not_staged.push_back(key);
        }
    }
    return result;
}

// A key without a label is shown as it is, so no component drops out of the failure text.
std::string component_labels(const std::vector<std::string>& keys) {
    std::vector<std::string> labels;
    for (const auto& key : keys) {
        const auto it = COMPONENT_LABELS.find(key);
        labels.push_back(it != COMPONENT_LABELS.end() ? it->second : key);
    }
    return core::join(labels, ", ");
}

}  // namespace kora_installer::utils::redfish
