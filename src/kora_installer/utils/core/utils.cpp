/*
 * Decides whether two version strings name the same version: equality is tried first, then each
 * string is searched for inside the other, since either one may be the more detailed.
 */
#include "kora_installer/utils/core/utils.hpp"

#include <string_view>

namespace kora_installer::utils::core {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A digit next to the occurrence would make it part of a different number ("1.2" in "11.2").
bool occurs_unflanked(std::string_view haystack, std::string_view needle) {
    // The search resumes one character after a flanked hit, since a later one may still qualify:
    // "1.2" in "11.2-1.2" fails at index 1 and matches at index 5.
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + 1)) {
        const std::size_t after = at + needle.size();
        const bool digit_before = at > 0 && is_digit(haystack[at - 1]);
        const bool digit_after = after < haystack.size() && is_digit(haystack[after]);
        if (!digit_before && !digit_after) return true;
    }
    return false;
}

}  // namespace

bool is_version_match(const std::optional<std::string>& target, const std::optional<std::string>& actual) {
    if (!target || !actual || target->empty() || actual->empty()) return false;
    if (*target == *actual) return true;
    return occurs_unflanked(*actual, *target) || occurs_unflanked(*target, *actual);
}

}  // namespace kora_installer::utils::core
