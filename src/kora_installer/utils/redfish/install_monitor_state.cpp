/*
 * Turns reply bodies into the few values the poll loop acts on. A POST-code body first goes
 * through post_code_entries, which checks its shape, and then through PostCodeCursor::new_entries,
 * which drops what earlier reads already gave. The cursor's boot number and last index are the
 * only state kept between calls.
 */
#include "kora_installer/utils/redfish/install_monitor_state.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {
namespace {

std::string text_or_empty(const Json& entry, std::string_view key) {
    const auto it = entry.find(key);
    // Null is caught here because value_text would turn it into JSON text, and post_code_message
    // would then not go on to "Name".
    if (it == entry.end() || it->is_null()) return {};
    return value_text(*it);
}

}  // namespace

std::optional<std::pair<long long, long long>> parse_entry_id(std::string_view entry_id) {
    static const core::Regex id_re(R"(^B(\d+)-(\d+)$)");
    const auto match = id_re.fullmatch(entry_id);
    if (!match) return std::nullopt;
    try {
        // The pattern admits only digits, so the failure left is a number too large for long long;
        // such an id counts as unparsable.
        return std::make_pair(std::stoll(*match->group(1)), std::stoll(*match->group(2)));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::vector<Json> PostCodeCursor::new_entries(const Json& entries) {
    // Holds pointers into `entries`, which stays unchanged during the call; the result gets
    // copies.
    std::vector<std::tuple<long long, long long, const Json*>> kept;
    if (entries.is_array()) {
        for (const auto& entry : entries) {
            const auto id = entry.find("Id");
            const std::string text = id != entry.end() && id->is_string() ? id->get<std::string>() : "";
            if (const auto parsed = parse_entry_id(text))
                kept.emplace_back(parsed->first, parsed->second, &entry);
        }
    }
    // Numeric order puts B5-10 after B5-9 and leaves the newest boot at the back.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    // A read without usable ids keeps the current boot; otherwise one failed poll would make the
    // next report everything again.
    const std::optional<long long> current = kept.empty() ? boot_ : std::optional(std::get<0>(kept.back()));
    if (current && current != boot_) {
        boot_ = current;
        // Parsed indexes are never negative, so -1 lets index 0 through.
        last_idx_ = -1;
    }
    std::vector<Json> out;
    for (const auto& [boot, idx, entry] : kept) {
        // With boot 4 current, a read of B5-2, B4-7, B5-1 switches to boot 5 and gives B5-1, B5-2.
        // last_idx_ moves inside the loop, so a duplicate id in the same read is dropped too.
        if (boot != boot_ || idx <= last_idx_) continue;
        out.push_back(*entry);
        last_idx_ = idx;
    }
    return out;
}

std::optional<std::string> boot_progress_state(const Json& system_body, const ReplySource& source) {
    const Json* progress = map_member(source, system_body, "BootProgress");
    if (!progress) return std::nullopt;
    const auto state = progress->find("LastState");
    if (state == progress->end() || is_empty_json(*state)) return std::nullopt;
    return value_text(*state);
}

Json post_code_entries(const Json& entries_body, const ReplySource& source) {
    const Json* members = list_of_maps_member(source, entries_body, "Members");
    // Returns a copy, since `members` points into a body that may be the caller's temporary.
    return members ? *members : Json::array();
}

std::string post_code_message(const Json& entry) {
    for (const std::string_view key : {"Message", "Name"}) {
        std::string text = text_or_empty(entry, key);
        if (!text.empty()) return text;
    }
    return {};
}

std::string monitor_timeout_text(double max_wall_s, const std::optional<std::string>& last_state) {
    return fmt::format(
        "install monitoring exceeded its {:.0f}s wall-clock budget without completing "
        "(last BootProgress={})",
        max_wall_s, repr(last_state));
}

}  // namespace kora_installer::utils::redfish
