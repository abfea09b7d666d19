/*
 * Compiles a pattern once with PCRE2 and runs it over byte strings. The constructor turns the
 * flags into compile options and keeps the compiled code in Impl. The public matching methods
 * choose the start offset and the anchoring and leave the work to run, which copies offsets and
 * group texts out of PCRE2's match data before freeing it, so a result stays valid after the
 * subject is gone.
 */
#include "kora_installer/utils/core/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kora_installer::utils::core {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    // With PCRE2_MATCH_INVALID_UTF a subject holding ill-formed UTF-8 is still searched instead of
    // refused; no match spans the bad bytes.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                &error_code, &error_offset, nullptr);
    if (impl_->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof(message));
        throw RegexError("invalid pattern '" + std::string(pattern) +
                         "': " + reinterpret_cast<const char*>(message));
    }
}

// Defaulted here because unique_ptr can destroy Impl only where the type is complete.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t from, unsigned options) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               from, options, data, nullptr);
    std::optional<RegexMatch> result;
    if (rc > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        uint32_t capture_count = 0;
        pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
        RegexMatch match;
        match.start = ovector[0];
        match.end = ovector[1];
        // rc is one more than the highest group that took part, so later groups need filling in:
        // "(a)|(b)" on "a" gives rc 2 and groups "a", "a", nullopt.
        for (uint32_t i = 0; i <= capture_count; ++i) {
            if (static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET) {
                match.groups.emplace_back(
                    std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
            } else {
                match.groups.emplace_back(std::nullopt);
            }
        }
        result = std::move(match);
    }
    pcre2_match_data_free(data);
    return result;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) return std::nullopt;
    return run(subject, from, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
    // The end anchor takes part in backtracking, so "a|ab" matches the whole of "ab".
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    std::size_t from = 0;
    while (from <= subject.size()) {
        auto found = run(subject, from, 0);
        if (!found) break;
        // An empty match must still move on, or the loop would not end: "a*" on "baa" gives
        // matches at 0-0, 1-3 and 3-3, then from is 4 and the loop stops.
        from = found->end > found->start ? found->end : found->end + 1;
        matches.push_back(std::move(*found));
    }
    return matches;
}

}  // namespace kora_installer::utils::core
